// Runs a program as a test sees it from outside: input on a pipe, output and
// error output on pipes, or error output on a pseudo-terminal.
#ifndef HOST_TEST_CHILD_PROCESS_H
#define HOST_TEST_CHILD_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct process_result {
	// The exit status, or 128 + the signal that ended the process.
	int exit_code = -1;
	bool exited = false;
	std::string out;
	std::string err;
};

enum class error_output { pipe, terminal };

class child_process {
public:
	child_process() = default;
	~child_process();
	child_process(const child_process &) = delete;
	child_process &operator=(const child_process &) = delete;

	// Starts argv[0] with SIGCHLD, SIGINT, SIGTERM and SIGPIPE at their
	// defaults, whatever the test runner left them at.
	bool start(const std::vector<std::string> &argv, error_output err_kind);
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
	int in_ = -1;
	int out_ = -1;
	int err_ = -1;
	process_result result_;
};

// plugin-host followed by args; behind the emulator in a cross build.
std::vector<std::string> plugin_host_command(const std::vector<std::string> &args);

// start, write_input, finish.
process_result run_process(const std::vector<std::string> &argv, const std::string &input = "",
			   error_output err_kind = error_output::pipe);

#endif
