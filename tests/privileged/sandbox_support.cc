#include "sandbox_support.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <dirent.h>

#include <fstream>
#include <sstream>

namespace sandbox {

namespace {

const char spool_file[] = "/var/spool/cron/crontabs/zov_fota";

// Not named like the plug-in's temporary files, which the sandbox counts.
const char fixture_file[] = "/tmp/fixture.crontab";

void drain(int out_fd, int err_fd, std::string &out, std::string &err)
{
	struct pollfd fds[2] = { { out_fd, POLLIN, 0 }, { err_fd, POLLIN, 0 } };
	std::string *sinks[2] = { &out, &err };
	int open_count = 2;
	while (open_count > 0) {
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			ADD_FAILURE() << "poll: " << strerror(errno);
			return;
		}
		for (int i = 0; i < 2; ++i) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buffer[4096];
			ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				close(fds[i].fd);
				fds[i].fd = -1;
				--open_count;
				continue;
			}
			sinks[i]->append(buffer, static_cast<size_t>(n));
		}
	}
}

}  // namespace

std::string mismatch(const char *crontab_kind, bool with_account)
{
	const char *kind = getenv("FOTA_SANDBOX_CRONTAB");
	const char *account = getenv("FOTA_SANDBOX_ACCOUNT");
	if (!kind || !account)
		return "needs the sandbox of tests/privileged/sandbox.sh";
	if (crontab_kind && std::string(kind) != crontab_kind)
		return std::string("needs /usr/bin/crontab of kind ") + crontab_kind + ", sandbox has " + kind;
	if (std::string(account) != (with_account ? "present" : "missing"))
		return std::string("needs the account ") + (with_account ? "present" : "missing");
	return {};
}

run_result run(const std::vector<std::string> &argv, const run_options &options)
{
	int out_pipe[2], err_pipe[2];
	if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe: " << strerror(errno);
		return { -1, {}, {} };
	}
	std::vector<char *> args;
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);

	const pid_t pid = fork();
	if (pid == 0) {
		int null_fd = open("/dev/null", O_RDONLY);
		dup2(null_fd, 0);
		dup2(out_pipe[1], 1);
		dup2(err_pipe[1], 2);
		// As a service manager would start the host.
		signal(SIGPIPE, SIG_DFL);
		for (const std::string &entry : options.environment)
			putenv(const_cast<char *>(entry.c_str()));
		if (options.process_limit) {
			struct rlimit limit = { *options.process_limit, *options.process_limit };
			setrlimit(RLIMIT_NPROC, &limit);
		}
		execv(args[0], args.data());
		fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
		_exit(127);
	}
	close(out_pipe[1]);
	close(err_pipe[1]);
	run_result result{ -1, {}, {} };
	if (pid < 0) {
		ADD_FAILURE() << "fork: " << strerror(errno);
		close(out_pipe[0]);
		close(err_pipe[0]);
		return result;
	}
	drain(out_pipe[0], err_pipe[0], result.out, result.err);
	int status;
	pid_t waited;
	do
		waited = waitpid(pid, &status, 0);
	while (waited < 0 && errno == EINTR);
	if (waited < 0)
		ADD_FAILURE() << "waitpid: " << strerror(errno);
	else
		result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

run_result call_plugin(const char *method, const char *message, const run_options &options)
{
	return run({ PLUGIN_HOST_PATH, "-p", ZOV_FOTA_PATH, "-S", "call", "zov_fota", method, message },
		   options);
}

std::optional<std::string> account_crontab()
{
	run_result listed = run({ "/usr/bin/crontab", "-u", "zov_fota", "-l" });
	if (listed.exit_code == 1 && listed.out.empty())
		return std::nullopt;
	EXPECT_EQ(listed.exit_code, 0) << listed.err;
	return listed.out;
}

void set_account_crontab(const std::string &text)
{
	write_file(fixture_file, text);
	run_result installed = run({ "/usr/bin/crontab", "-u", "zov_fota", fixture_file });
	unlink(fixture_file);
	ASSERT_EQ(installed.exit_code, 0) << installed.err;
	ASSERT_EQ(account_crontab(), text) << "the crontab program changed the fixture";
}

void remove_account_crontab()
{
	if (unlink(spool_file) != 0 && errno != ENOENT)
		ADD_FAILURE() << "unlink " << spool_file << ": " << strerror(errno);
}

bool spool_stamp::operator==(const spool_stamp &other) const
{
	return exists == other.exists && inode == other.inode && modified_ns == other.modified_ns;
}

spool_stamp account_spool_stamp()
{
	struct stat st;
	if (stat(spool_file, &st) != 0)
		return { false, 0, 0 };
	return { true, st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec };
}

std::vector<std::string> spool_entries()
{
	std::vector<std::string> names;
	DIR *dir = opendir("/var/spool/cron/crontabs");
	if (!dir) {
		ADD_FAILURE() << "no spool folder: " << strerror(errno);
		return names;
	}
	while (struct dirent *entry = readdir(dir)) {
		std::string name = entry->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	closedir(dir);
	return names;
}

std::string schedule_line(int minute, int hour, int weekday)
{
	return std::to_string(minute) + " " + std::to_string(hour) + " * * " + std::to_string(weekday) +
	       " /sbin/zov_fota -i >/dev/null 2>&1 # ZOV FOTA\n";
}

::testing::AssertionResult is_schedule_line_for(const std::string &line, time_t called_from,
						time_t called_until)
{
	int minute = -1, hour = -1, weekday = -1;
	if (sscanf(line.c_str(), "%d %d * * %d", &minute, &hour, &weekday) != 3 ||
	    line != schedule_line(minute, hour, weekday))
		return ::testing::AssertionFailure() << "not a schedule line: " << line;
	if (minute < 0 || minute > 59)
		return ::testing::AssertionFailure() << "minute out of range: " << line;
	// In the hour after the call; past midnight on the next weekday.
	for (time_t called : { called_from, called_until }) {
		struct tm local;
		localtime_r(&called, &local);
		const bool next_day = local.tm_hour == 23;
		if (hour == (local.tm_hour + 1) % 24 &&
		    weekday == (local.tm_wday + (next_day ? 1 : 0)) % 7)
			return ::testing::AssertionSuccess();
	}
	return ::testing::AssertionFailure() << "not in the hour after the call: " << line;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	out.close();
	EXPECT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace sandbox
