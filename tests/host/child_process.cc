/*
 * Runs a child program with pipes on its standard streams, or a pseudo-terminal for stderr, and
 * collects what it prints. After start forks the child, write_input feeds its stdin, while
 * wait_for_output and finish both loop on read_available, which appends whatever is ready to
 * result_. finish closes stdin, drains both outputs, reaps the child and sets pid_ to -1, so the
 * destructor kills only a child not yet reaped.
 */
#include "child_process.h"

#include "plugin_host.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int output_timeout_ms = 10000;
constexpr int finish_timeout_ms = 60000;

void close_fd(int *fd)
{
	if (*fd >= 0)
		close(*fd);
	*fd = -1;
}

}  // namespace

child_process::~child_process()
{
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		finish();
	}
	close_fd(&in_);
	close_fd(&out_);
	close_fd(&err_);
}

bool child_process::start(const std::vector<std::string> &argv, error_output err_kind)
{
	// Input written to a child that already exited must fail, not kill the test.
	signal(SIGPIPE, SIG_IGN);
	int in_pipe[2], out_pipe[2], err_pair[2];
	// Without close-on-exec the child would keep a write end of its own stdin and never see it
	// end; the copies dup2 makes do not carry the flag.
	if (pipe2(in_pipe, O_CLOEXEC) != 0)
		return false;
	if (pipe2(out_pipe, O_CLOEXEC) != 0)
		return false;
	if (err_kind == error_output::terminal) {
		// err_pair[0] is the master side the test reads.
		if (openpty(&err_pair[0], &err_pair[1], nullptr, nullptr, nullptr) != 0)
			return false;
		fcntl(err_pair[0], F_SETFD, FD_CLOEXEC);
		fcntl(err_pair[1], F_SETFD, FD_CLOEXEC);
	} else if (pipe2(err_pair, O_CLOEXEC) != 0) {
		return false;
	}

	std::vector<char *> args;
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);

	pid_ = fork();
	if (pid_ == 0) {
		// Ignored signals stay ignored across exec, so the SIGPIPE setting above would reach the
		// program.
		for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGPIPE})
			signal(sig, SIG_DFL);
		dup2(in_pipe[0], STDIN_FILENO);
		dup2(out_pipe[1], STDOUT_FILENO);
		dup2(err_pair[1], STDERR_FILENO);
		execvp(args[0], args.data());
		_exit(127);
	}
	// While the parent held these write ends, out_ and err_ would never report their end.
	close(in_pipe[0]);
	close(out_pipe[1]);
	close(err_pair[1]);
	in_ = in_pipe[1];
	out_ = out_pipe[0];
	err_ = err_pair[0];
	if (pid_ < 0) {
		close_fd(&in_);
		close_fd(&out_);
		close_fd(&err_);
		return false;
	}
	return true;
}

bool child_process::write_input(const std::string &text)
{
	size_t done = 0;
	while (done < text.size()) {
		ssize_t n = write(in_, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += static_cast<size_t>(n);
	}
	return true;
}

bool child_process::read_available(int timeout_ms)
{
	pollfd fds[2];
	nfds_t count = 0;
	for (int fd : {out_, err_}) {
		if (fd >= 0)
			fds[count++] = {fd, POLLIN, 0};
	}
	if (count == 0)
		return false;
	int ready = poll(fds, count, timeout_ms);
	// An interrupted poll counts as progress, so callers simply try again.
	if (ready < 0)
		return errno == EINTR;
	if (ready == 0)
		return false;
	for (nfds_t i = 0; i < count; ++i) {
		// A hang-up sets revents too, and the read below then returns 0 and closes the stream.
		if (!fds[i].revents)
			continue;
		int *fd = fds[i].fd == out_ ? &out_ : &err_;
		std::string &text = fd == &out_ ? result_.out : result_.err;
		char chunk[65536];
		ssize_t n = read(*fd, chunk, sizeof(chunk));
		if (n > 0)
			text.append(chunk, static_cast<size_t>(n));
		else if (n == 0 || errno != EINTR)
			close_fd(fd);  // a pseudo-terminal reports its end as EIO
	}
	return true;
}

bool child_process::wait_for_output(const std::string &text)
{
	// Searches everything collected so far, so text that arrived earlier also matches.
	while (result_.out.find(text) == std::string::npos) {
		if (!read_available(output_timeout_ms))
			return false;
	}
	return true;
}

process_result child_process::finish()
{
	close_fd(&in_);
	while (out_ >= 0 || err_ >= 0) {
		// The limit is on each silence, not on the whole run.
		if (!read_available(finish_timeout_ms)) {
			kill(pid_, SIGKILL);
			break;
		}
	}
	close_fd(&out_);
	close_fd(&err_);
	int status = 0;
	while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
	}
	pid_ = -1;
	result_.exited = WIFEXITED(status);
	// A child killed by SIGKILL, signal 9, yields 137, as in a shell.
	result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result_;
}

std::vector<std::string> plugin_host_command(const std::vector<std::string> &args)
{
	std::vector<std::string> command;
	plugin_host::split_shell_words(PLUGIN_HOST_COMMAND, &command);
	command.insert(command.end(), args.begin(), args.end());
	return command;
}

process_result run_process(const std::vector<std::string> &argv, const std::string &input,
			   error_output err_kind)
{
	child_process child;
	if (!child.start(argv, err_kind))
		return {};
	child.write_input(input);
	return child.finish();
}
