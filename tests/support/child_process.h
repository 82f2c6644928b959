// SPDX-License-Identifier: ISC
// Runs a program, or a function in a forked child, as a test sees it from
// outside: input on a pipe or from /dev/null, output and error output on
// pipes, error output on a pseudo-terminal, or both on one pipe (2>&1).
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "owners.h"

struct process_result {
	// The exit status, or 128 + the signal that ended the process; -1 when it
	// could not be started or reaped.
	int exit_code = -1;
	bool exited = false;
	std::string out;
	std::string err;
};

// Standard input: /dev/null, or a pipe that write_input feeds.
enum class input_kind {
	none,
	pipe
};

// with_output: error output goes to the output pipe, so that out holds both
// in the order the process wrote them, and err stays empty.
enum class error_output {
	pipe,
	terminal,
	with_output
};

struct process_options {
	// NAME=VALUE entries added to the environment.
	std::vector<std::string> environment;
	// RLIMIT_NPROC for the child, when set.
	std::optional<rlim_t> process_limit;
	error_output err_kind = error_output::pipe;
};

class child_process {
public:
	child_process() = default;
	~child_process();

	// Starts argv[0], found as the shell finds it, with SIGCHLD, SIGINT,
	// SIGTERM and SIGPIPE at their defaults, whatever the test runner left
	// them at.
	bool start(const std::vector<std::string> &argv, input_kind input,
		   const process_options &options = {});
	// The same with work run in the child, its result the exit status.
	bool start(const std::function<int()> &work, input_kind input,
		   const process_options &options = {});
	pid_t pid() const { return pid_; }

	// Blocking: meant for inputs smaller than a pipe holds.
	bool write_input(const std::string &text);

	// Reads until the output contains text; false at its end or after 10 s.
	bool wait_for_output(const std::string &text);

	// Closes the input, reads both outputs to their end, reaps the process.
	process_result finish();

private:
	bool read_available(int timeout_ms);

	pid_t pid_ = -1;
	unique_fd in_;
	unique_fd out_;
	unique_fd err_;
	process_result result_;
};

// plugin-host followed by args; in a cross build, the script that starts it
// through the emulator.
std::vector<std::string> plugin_host_command(const std::vector<std::string> &args);

// start, write_input (input on a pipe when there is any, else /dev/null),
// finish.
process_result run_process(const std::vector<std::string> &argv, const std::string &input = "",
			   const process_options &options = {});

#endif
