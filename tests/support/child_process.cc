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

constexpr int output_timeout_ms = 10000;
constexpr int finish_timeout_ms = 60000;

void close_fd(int *fd)
{
	if (*fd >= 0)
		close(*fd);
	*fd = -1;
}

// Both ends of a pipe or pseudo-terminal, closed unless taken: a start that
// fails part way leaves nothing open.
struct descriptor_pair {
	int ends[2] = {-1, -1};
	~descriptor_pair()
	{
		close_fd(&ends[0]);
		close_fd(&ends[1]);
	}
	int take(int end)
	{
		int fd = ends[end];
		ends[end] = -1;
		return fd;
	}
};

// waitpid, resumed when a signal cuts it short: a host's SIGCHLD handler has
// no SA_RESTART.
pid_t wait_for_child(pid_t pid, int *status)
{
	pid_t waited;
	do
		waited = waitpid(pid, status, 0);
	while (waited < 0 && errno == EINTR);
	return waited;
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
			return 127;
		},
		input, options);
}

bool child_process::start(const std::function<int()> &work, input_kind input,
			  const process_options &options)
{
	// [0] the end the child reads from or the test reads, [1] the other.
	descriptor_pair in, out, err;
	if (input == input_kind::pipe) {
		// Input written to a child that already exited must fail, not kill
		// the test.
		signal(SIGPIPE, SIG_IGN);
		if (pipe2(in.ends, O_CLOEXEC) != 0)
			return false;
	} else if ((in.ends[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
		return false;
	}
	if (pipe2(out.ends, O_CLOEXEC) != 0)
		return false;
	if (options.err_kind == error_output::terminal) {
		// ends[0] is the master side the test reads.
		if (openpty(&err.ends[0], &err.ends[1], nullptr, nullptr, nullptr) != 0)
			return false;
		fcntl(err.ends[0], F_SETFD, FD_CLOEXEC);
		fcntl(err.ends[1], F_SETFD, FD_CLOEXEC);
	} else if (options.err_kind == error_output::pipe && pipe2(err.ends, O_CLOEXEC) != 0) {
		return false;
	}

	pid_ = fork();
	if (pid_ == 0) {
		for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGPIPE})
			signal(sig, SIG_DFL);
		for (const std::string &entry : options.environment)
			putenv(const_cast<char *>(entry.c_str()));
		if (options.process_limit) {
			struct rlimit limit = {*options.process_limit, *options.process_limit};
			setrlimit(RLIMIT_NPROC, &limit);
		}
		dup2(in.ends[0], STDIN_FILENO);
		dup2(out.ends[1], STDOUT_FILENO);
		dup2(options.err_kind == error_output::with_output ? out.ends[1] : err.ends[1],
		     STDERR_FILENO);
		_exit(work());
	}
	if (pid_ < 0)
		return false;
	in_ = in.take(1);
	out_ = out.take(0);
	err_ = err.take(0);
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
	if (ready < 0)
		return errno == EINTR;
	if (ready == 0)
		return false;
	for (nfds_t i = 0; i < count; ++i) {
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
		if (!read_available(finish_timeout_ms)) {
			kill(pid_, SIGKILL);
			break;
		}
	}
	close_fd(&out_);
	close_fd(&err_);
	int status;
	if (wait_for_child(pid_, &status) == pid_) {
		result_.exited = WIFEXITED(status);
		result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
	pid_ = -1;
	return result_;
}

std::vector<std::string> plugin_host_command(const std::vector<std::string> &args)
{
	std::vector<std::string> command = {PLUGIN_HOST_PATH};
	command.insert(command.end(), args.begin(), args.end());
	return command;
}

process_result run_process(const std::vector<std::string> &argv, const std::string &input,
			   const process_options &options)
{
	child_process child;
	if (!child.start(argv, input.empty() ? input_kind::none : input_kind::pipe, options))
		return {};
	if (!input.empty())
		child.write_input(input);
	return child.finish();
}
