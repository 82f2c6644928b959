// SPDX-License-Identifier: ISC
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Forks a child with its standard streams redirected and gathers what it writes. Both start
// overloads end in the one that forks, which hands the parent's pipe ends to the object;
// read_available then appends what arrives to result_. finish closes the input, drains the outputs
// and reaps, after which pid_ is -1 again.
constexpr int output_timeout_ms = 10000;
constexpr int finish_timeout_ms = 60000;

}  // namespace

child_process::~child_process()
{
	// kill with -1 would signal every process it may reach, so the value left by finish or a
	// failed fork is skipped.
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		finish();
	}
}

bool child_process::start(const std::vector<std::string> &argv, input_kind input,
			  const process_options &options)
{
	std::vector<char *> args;
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);
	return start(
		[&args] {
			execvp(args[0], args.data());
			fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
			// Reached only when execvp fails; 127 is the shell's status for a command it cannot
			// find.
			return 127;
		},
		input, options);
}

bool child_process::start(const std::function<int()> &work, input_kind input,
			  const process_options &options)
{
	// Closed unless taken: a start that fails part way leaves nothing open.
	pipe_ends in, out, err;
	if (input == input_kind::pipe) {
		// Input written to a child that already exited must fail, not kill
		// the test.
		signal(SIGPIPE, SIG_IGN);
		if (!in.open())
			return false;
	} else {
		in.read.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
		if (!in.read)
			return false;
	}
	if (!out.open())
		return false;
	if (options.err_kind == error_output::terminal) {
		// The master side is the end the test reads.
		int master, terminal;
		if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
			return false;
		err.read.reset(master);
		err.write.reset(terminal);
		fcntl(master, F_SETFD, FD_CLOEXEC);
		fcntl(terminal, F_SETFD, FD_CLOEXEC);
	} else if (options.err_kind == error_output::pipe && !err.open()) {
		return false;
	}

	pid_ = fork();
	if (pid_ == 0) {
		for (int sig : { SIGCHLD, SIGINT, SIGTERM, SIGPIPE })
			signal(sig, SIG_DFL);
		for (const std::string &entry : options.environment)
			putenv(const_cast<char *>(entry.c_str()));
		if (options.process_limit) {
			struct rlimit limit = { *options.process_limit, *options.process_limit };
			setrlimit(RLIMIT_NPROC, &limit);
		}
		// The copies dup2 makes lack close-on-exec, so they stay open across execvp.
		dup2(in.read.get(), STDIN_FILENO);
		dup2(out.write.get(), STDOUT_FILENO);
		dup2(options.err_kind == error_output::with_output ? out.write.get()
								   : err.write.get(),
		     STDERR_FILENO);
		// _exit flushes no stdio buffers, so text the test had pending is not printed twice; work
		// must flush its own.
		_exit(work());
	}
	if (pid_ < 0)
		return false;
	// The child's ends stay in the locals and close on return; while the parent held a write end,
	// the output would never reach its end.
	in_.reset(in.write.release());
	out_.reset(out.read.release());
	err_.reset(err.read.release());
	return true;
}

bool child_process::write_input(const std::string &text)
{
	size_t done = 0;
	while (done < text.size()) {
		ssize_t n = write(in_.get(), text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += static_cast<size_t>(n);
	}
	return true;
}

// True means try again, even after an interrupted poll or an output's end; false means nothing
// open, a timeout or a failed poll.
bool child_process::read_available(int timeout_ms)
{
	pollfd fds[2];
	nfds_t count = 0;
	for (const unique_fd *fd : { &out_, &err_ }) {
		if (*fd)
			fds[count++] = { fd->get(), POLLIN, 0 };
	}
	if (count == 0)
		return false;
	int ready = poll(fds, count, timeout_ms);
	if (ready < 0)
		return errno == EINTR;
	if (ready == 0)
		return false;
	for (nfds_t i = 0; i < count; ++i) {
		// A hang-up may come without POLLIN, so any event leads to a read, which then finds the
		// end.
		if (!fds[i].revents)
			continue;
		// Closed outputs are left out of fds: with out_ closed, err_ sits at index 0.
		unique_fd &fd = fds[i].fd == out_.get() ? out_ : err_;
		std::string &text = &fd == &out_ ? result_.out : result_.err;
		char chunk[65536];
		ssize_t n = read(fd.get(), chunk, sizeof(chunk));
		if (n > 0)
			text.append(chunk, static_cast<size_t>(n));
		else if (n == 0 || errno != EINTR)
			fd.reset();  // a pseudo-terminal reports its end as EIO
	}
	return true;
}

bool child_process::wait_for_output(const std::string &text)
{
	while (result_.out.find(text) == std::string::npos) {
		// The timeout restarts with each read, so it bounds a silence, not the whole wait.
		if (!read_available(output_timeout_ms))
			return false;
	}
	return true;
}

process_result child_process::finish()
{
	in_.reset();
	while (out_ || err_) {
		if (!read_available(finish_timeout_ms)) {
			kill(pid_, SIGKILL);
			break;
		}
	}
	out_.reset();
	err_.reset();
	int status;
	if (reap_child(pid_, &status) == pid_) {
		result_.exited = WIFEXITED(status);
		// Exit status 3 gives 3; death by SIGKILL, signal 9, gives 137.
		result_.exit_code =
			WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
	pid_ = -1;
	return result_;
}

std::vector<std::string> plugin_host_command(const std::vector<std::string> &args)
{
	std::vector<std::string> command = { PLUGIN_HOST_PATH };
	command.insert(command.end(), args.begin(), args.end());
	return command;
}

process_result run_process(const std::vector<std::string> &argv, const std::string &input,
			   const process_options &options)
{
	child_process child;
	if (!child.start(argv, input.empty() ? input_kind::none : input_kind::pipe, options))
		return {};
	// A failed write is not fatal: a child that exits without reading still has its output and
	// status collected.
	if (!input.empty())
		child.write_input(input);
	return child.finish();
}
