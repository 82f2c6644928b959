// SPDX-License-Identifier: ISC
// The child procedure in a process prepared as the host daemon leaves it:
// what the child is and holds when its work starts, how its end becomes a
// status, waits cut short or made impossible by the host's SIGCHLD, what the
// child leaves behind, and its temporary file.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin_host.h"
#include "sandbox_support.h"
#include "service_account.h"
#include "temporary_file.h"

using namespace sandbox;

namespace {

// Seconds added to the wall clock as time() reads it in this process.
std::atomic<int> wall_clock_offset { 0 };

}  // namespace

// In place of the C library's, for every caller in this process.
extern "C" time_t time(time_t *out) noexcept(noexcept(time(nullptr)))
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	const time_t seconds = now.tv_sec + wall_clock_offset.load();
	if (out)
		*out = seconds;
	return seconds;
}

namespace {

// What the host catches, ignores or blocks; the host's starter may have
// ignored SIGHUP and SIGQUIT.
const int host_signals[] = { SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT };

// What the crontab program gets, whatever the host's environment holds.
const std::vector<std::string> account_environment = { "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
						       "HOME=/nonexistent",
						       "LOGNAME=zov_fota",
						       "USER=zov_fota",
						       "SHELL=/bin/sh",
						       "LC_ALL=C" };

// Runs in the child: every way in which it differs from a clean process of
// the account with those supplementary groups (sorted), one per line.
std::string child_state_faults(const child_user &user, const std::vector<gid_t> &account_groups = {
							       account_gid, extra_gid })
{
	std::string faults;
	if (std::string(user.name) != "zov_fota")
		faults += std::string("user name ") + user.name + "\n";
	std::vector<std::string> environment;
	for (char *const *variable = user.environment; *variable; ++variable)
		environment.push_back(*variable);
	if (environment != account_environment) {
		faults += "environment";
		for (const std::string &variable : environment)
			faults += " " + variable;
		faults += "\n";
	}
	uid_t ruid, euid, suid;
	gid_t rgid, egid, sgid;
	getresuid(&ruid, &euid, &suid);
	getresgid(&rgid, &egid, &sgid);
	if (ruid != account_uid || euid != account_uid || suid != account_uid)
		faults += "user ids " + std::to_string(ruid) + "/" + std::to_string(euid) + "/" +
			  std::to_string(suid) + "\n";
	if (rgid != account_gid || egid != account_gid || sgid != account_gid)
		faults += "group ids " + std::to_string(rgid) + "/" + std::to_string(egid) + "/" +
			  std::to_string(sgid) + "\n";

	std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
	groups.resize(
		static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
	std::sort(groups.begin(), groups.end());
	if (groups != account_groups) {
		faults += "supplementary groups";
		for (gid_t group : groups)
			faults += " " + std::to_string(group);
		faults += "\n";
	}

	if (getpgrp() != getpid())
		faults += "not the leader of a process group of its own\n";
	const mode_t file_mask = umask(077);
	if (file_mask != 077)
		faults += "umask " + std::to_string(file_mask) + "\n";
	int death_signal = 0;
	if (prctl(PR_GET_PDEATHSIG, &death_signal) != 0 || death_signal != SIGKILL)
		faults += "death signal " + std::to_string(death_signal) + "\n";
	// Read as the kernel reports them, not as the child procedure asks.
	std::istringstream status(read_file("/proc/self/status"));
	for (std::string line; std::getline(status, line);)
		for (const char *set : { "CapPrm:", "CapEff:", "CapAmb:" })
			if (line.rfind(set, 0) == 0 &&
			    line.find_first_not_of("\t 0", strlen(set)) != std::string::npos)
				faults += line + "\n";

	// One stays: the pipe that names the temporary file to the parent, which
	// closes at an exec.
	int kept = 0;
	for (long fd = 3; fd < sysconf(_SC_OPEN_MAX); ++fd) {
		const int flags = fcntl(static_cast<int>(fd), F_GETFD);
		if (flags == -1)
			continue;
		if (!(flags & FD_CLOEXEC) || ++kept > 1)
			faults += "descriptor " + std::to_string(fd) + " open\n";
	}

	for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
		struct sigaction action;
		// The C library's own signals cannot be asked about.
		if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler != SIG_DFL)
			faults += std::string("disposition of ") + strsignal(signal_number) + "\n";
	}
	sigset_t mask;
	sigprocmask(SIG_SETMASK, nullptr, &mask);
	for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number)
		if (sigismember(&mask, signal_number) == 1)
			faults += std::string("blocked ") + strsignal(signal_number) + "\n";
	return faults;
}

class ServiceAccountChild : public testing::Test {
protected:
	void SetUp() override
	{
		REQUIRE_SANDBOX(nullptr, true);
		for (size_t i = 0; i < std::size(host_signals); ++i)
			sigaction(host_signals[i], nullptr, &saved_actions_[i]);
		sigprocmask(SIG_SETMASK, nullptr, &saved_mask_);
		prepared_ = true;

		plugin_host::prepare_process();
		// A umask that would leave the temporary crontab open to everyone.
		saved_umask_ = umask(0);
		signal(SIGHUP, SIG_IGN);
		signal(SIGQUIT, SIG_IGN);
		sigset_t blocked;
		sigemptyset(&blocked);
		sigaddset(&blocked, SIGUSR1);
		sigprocmask(SIG_BLOCK, &blocked, nullptr);
		// As the host's bus connection would be: inheritable.
		inherited_fd_ = open("/dev/null", O_RDONLY);
		ASSERT_GE(inherited_fd_, 3);
	}

	void TearDown() override
	{
		if (!prepared_)
			return;
		close(inherited_fd_);
		umask(saved_umask_);
		for (size_t i = 0; i < std::size(host_signals); ++i)
			sigaction(host_signals[i], &saved_actions_[i], nullptr);
		sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
	}

	template <typename Work>
	std::pair<int, std::string> run_capturing_stderr(Work &&work)
	{
		return capturing_stderr([&work] { return run_as_service_account(work); });
	}

	bool prepared_ = false;
	struct sigaction saved_actions_[std::size(host_signals)];
	sigset_t saved_mask_;
	mode_t saved_umask_ = 0;
	int inherited_fd_ = -1;
};

TEST_F(ServiceAccountChild, StartsAsTheAccountWithNothingInherited)
{
	const char report[] = "/tmp/child.state";
	unlink(report);
	const int status = run_as_service_account([&report](const child_user &user) {
		write_file(report, child_state_faults(user));
		return 0;
	});
	EXPECT_EQ(status, 0);
	EXPECT_EQ(read_file(report), "");
	unlink(report);
}

// The account in more groups than musl's initgroups takes (NGROUPS_MAX, 32),
// added to the sandbox's group file for the test's time.
class many_groups {
public:
	explicit many_groups(int count) : saved_(read_file(group_file))
	{
		std::string lines;
		for (int i = 0; i < count; ++i) {
			const gid_t gid = first_gid + static_cast<gid_t>(i);
			lines += "fota_many" + std::to_string(i) + ":x:" + std::to_string(gid) +
				 ":zov_fota\n";
			gids_.push_back(gid);
		}
		write_file(group_file, saved_ + lines);
	}
	~many_groups() { write_file(group_file, saved_); }
	many_groups(const many_groups &) = delete;
	many_groups &operator=(const many_groups &) = delete;

	// With the account's own two, sorted.
	std::vector<gid_t> account_groups() const
	{
		std::vector<gid_t> all = { account_gid, extra_gid };
		all.insert(all.end(), gids_.begin(), gids_.end());
		return all;
	}

private:
	static constexpr char group_file[] = "/etc/group";
	static constexpr gid_t first_gid = 3000;
	std::string saved_;
	std::vector<gid_t> gids_;
};

TEST_F(ServiceAccountChild, TakesEveryGroupOfTheAccount)
{
	const many_groups groups(64);
	const char report[] = "/tmp/child.state";
	unlink(report);
	const int status = run_as_service_account([&](const child_user &user) {
		write_file(report, child_state_faults(user, groups.account_groups()));
		return 0;
	});
	EXPECT_EQ(status, 0);
	EXPECT_EQ(read_file(report), "");
	unlink(report);
}

TEST_F(ServiceAccountChild, EndOfTheChildGivesTheStatus)
{
	struct end_case {
		const char *name;
		int (*work)(const child_user &);
		int status;
	};
	const end_case cases[] = {
		{ "exit code 0", [](const child_user &) { return 0; }, 0 },
		{ "exit code 1", [](const child_user &) { return 1; }, 9 },
		{ "exit code 7", [](const child_user &) { return 7; }, 9 },
		{ "killed by a signal", [](const child_user &) { return raise(SIGKILL); }, 9 },
	};
	for (const end_case &c : cases) {
		int (*work)(const child_user &) = c.work;
		auto [status, err] = run_capturing_stderr(work);
		EXPECT_EQ(status, c.status) << c.name;
		EXPECT_EQ(err, "") << c.name;
	}
}

volatile sig_atomic_t alarms_during_wait;

TEST_F(ServiceAccountChild, SignalWithoutRestartDuringTheWait)
{
	struct sigaction on_alarm = {};
	on_alarm.sa_handler = [](int) { alarms_during_wait = alarms_during_wait + 1; };
	on_alarm.sa_flags = 0;
	struct sigaction previous;
	sigaction(SIGALRM, &on_alarm, &previous);
	alarms_during_wait = 0;
	// Every 10 ms while the child works for 300 ms.
	struct itimerval every_10ms = { { 0, 10000 }, { 0, 10000 } };
	setitimer(ITIMER_REAL, &every_10ms, nullptr);

	auto [status, err] = run_capturing_stderr([](const child_user &) {
		struct timespec pause = { 0, 300000000 };
		while (nanosleep(&pause, &pause) != 0) {
		}
		return 0;
	});

	struct itimerval off = {};
	setitimer(ITIMER_REAL, &off, nullptr);
	sigaction(SIGALRM, &previous, nullptr);
	EXPECT_GT(alarms_during_wait, 0) << "no signal arrived during the wait";
	EXPECT_EQ(status, 0);
	EXPECT_EQ(err, "");
}

void on_child_exit_unused(int) {}

// A host whose children the kernel reaps still learns how its child ended,
// and keeps its own disposition.
TEST_F(ServiceAccountChild, HostThatLetsTheKernelReapChildren)
{
	struct disposition_case {
		const char *name;
		void (*handler)(int);
		int flags;
	};
	const disposition_case cases[] = {
		{ "SIGCHLD ignored", SIG_IGN, 0 },
		{ "a handler with SA_NOCLDWAIT", on_child_exit_unused, SA_NOCLDWAIT },
		{ "the default with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT },
	};
	for (const disposition_case &c : cases) {
		SCOPED_TRACE(c.name);
		struct sigaction host = {};
		host.sa_handler = c.handler;
		host.sa_flags = c.flags;
		sigaction(SIGCHLD, &host, nullptr);
		for (const int exit_code : { 0, 1 }) {
			auto [status, err] = run_capturing_stderr(
				[exit_code](const child_user &) { return exit_code; });
			EXPECT_EQ(status, exit_code == 0 ? 0 : 9);
			EXPECT_EQ(err, "");
		}
		struct sigaction after;
		sigaction(SIGCHLD, nullptr, &after);
		EXPECT_EQ(after.sa_handler, c.handler);
		EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, c.flags & SA_NOCLDWAIT);
	}
}

TEST_F(ServiceAccountChild, ChildReapedByAnotherIsReported)
{
	// As a host's handler that reaps every child would.
	struct sigaction reaping = {};
	reaping.sa_handler = [](int) {
		while (waitpid(-1, nullptr, WNOHANG) > 0) {
		}
	};
	sigaction(SIGCHLD, &reaping, nullptr);
	auto [status, err] = run_capturing_stderr([](const child_user &) { return 0; });
	EXPECT_EQ(status, 9);
	// The C library's text: "No child processes" in glibc, "No child
	// process" in musl.
	EXPECT_EQ(err, std::string("waitpid: ") + strerror(ECHILD) + "\n");
}

// Another thread of the host reads the time zone and the user database all
// the while: a child that did the same after the fork could find their
// locks held by a thread it does not have, for ever.
TEST_F(ServiceAccountChild, AnotherThreadHoldsTheCLibrarysLocks)
{
	std::atomic<bool> stop { false };
	std::thread reading_time([&stop] {
		while (!stop) {
			const time_t now = time(nullptr);
			struct tm local;
			localtime_r(&now, &local);
		}
	});
	std::thread reading_accounts([&stop] {
		while (!stop) {
			struct passwd entry, *found;
			char buffer[1024];
			getpwnam_r("zov_fota", &entry, buffer, sizeof buffer, &found);
			gid_t groups[16];
			int count = 16;
			getgrouplist("zov_fota", account_gid, groups, &count);
		}
	});
	for (int i = 0; i < 10; ++i) {
		for (const bool enable : { true, false }) {
			auto [status, err] = set_crontab_in_process(enable);
			EXPECT_EQ(status, 0) << (enable ? "enable: " : "disable: ") << err;
		}
	}
	stop = true;
	reading_time.join();
	reading_accounts.join();
	remove_account_crontab();
}

// A wall clock set forward while the child works, as a device sets its
// clock once its network is up, years ahead: the child keeps its time.
TEST_F(ServiceAccountChild, WallClockSetForwardDuringTheWait)
{
	std::thread setting_the_clock([] {
		usleep(50000);
		wall_clock_offset = 10 * 365 * 24 * 3600;
	});
	auto [status, err] = run_capturing_stderr([](const child_user &) {
		struct timespec pause = { 0, 300000000 };
		while (nanosleep(&pause, &pause) != 0) {
		}
		return 0;
	});
	setting_the_clock.join();
	wall_clock_offset = 0;
	EXPECT_EQ(status, 0);
	EXPECT_EQ(err, "");
}

// Whether pid is a process that has not ended.
bool alive(pid_t pid)
{
	const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	const size_t comm_end = stat.rfind(')');
	return comm_end != std::string::npos && stat.size() > comm_end + 2 &&
	       stat[comm_end + 2] != 'Z';
}

TEST_F(ServiceAccountChild, NothingTheChildStartedOutlivesIt)
{
	const char report[] = "/tmp/child.left";
	for (const int exit_code : { 0, 1 }) {
		unlink(report);
		const int status = run_as_service_account([&report, exit_code](const child_user &) {
			const pid_t left = fork();
			if (left == 0) {
				pause();
				_exit(0);
			}
			write_file(report, std::to_string(left));
			return exit_code;
		});
		EXPECT_EQ(status, exit_code == 0 ? 0 : 9);
		const pid_t left = static_cast<pid_t>(atoi(read_file(report).c_str()));
		ASSERT_GT(left, 0);
		for (int tries = 0; tries < 100 && alive(left); ++tries)
			usleep(10000);
		EXPECT_FALSE(alive(left)) << "process " << left << " outlived the child";
		unlink(report);
	}
}

// The parent removes the temporary file that a child held when it ended.
TEST_F(ServiceAccountChild, ParentRemovesAFileTheChildLeft)
{
	struct leaving_case {
		const char *name;
		bool removed_by_the_child;
		// How the child ends while it holds the file, when it does.
		int (*end)();
		int status;
	};
	const leaving_case cases[] = {
		{ "removed by the child", true, [] { return 0; }, 0 },
		{ "killed by SIGKILL", false, [] { return raise(SIGKILL); }, 9 },
		{ "exit without removing it", false, [] { return 1; }, 9 },
	};
	const char report[] = "/tmp/child.file";
	for (const leaving_case &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(report);
		auto [status, err] = run_capturing_stderr([&](const child_user &) {
			char path[] = "/tmp/crontab_XXXXXX";
			const int fd = create_temporary_file(path);
			if (fd < 0)
				return 2;
			close(fd);
			write_file(report, path);
			if (c.removed_by_the_child)
				remove_temporary_file();
			return c.end();
		});
		EXPECT_EQ(status, c.status);
		EXPECT_EQ(err, "");
		const std::string path = read_file(report);
		ASSERT_EQ(path.rfind("/tmp/crontab_", 0), 0u) << path;
		EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " is still there";
		unlink(report);
	}
	EXPECT_EQ(temporary_crontabs(), std::vector<std::string> {});
}

// In a process of its own, as the child of a call: a file it holds goes
// with a signal that ends it, and only while it holds one is that signal
// caught.
TEST(TemporaryFile, RemovedWhenASignalEndsTheChild)
{
	REQUIRE_SANDBOX(nullptr, true);
	for (const int signal_number : { SIGTERM, SIGINT, SIGHUP }) {
		for (const bool still_held : { true, false }) {
			SCOPED_TRACE(std::string(strsignal(signal_number)) +
				     (still_held ? ", file held" : ", file removed"));
			child_process child;
			ASSERT_TRUE(child.start(
				[still_held] {
					char path[] = "/tmp/crontab_XXXXXX";
					const int fd = create_temporary_file(path);
					if (fd < 0)
						return 2;
					if (!still_held)
						remove_temporary_file();
					printf("%s\n", path);
					fflush(stdout);
					for (;;)
						pause();
				},
				input_kind::none));
			ASSERT_TRUE(child.wait_for_output("\n"));
			kill(child.pid(), signal_number);
			const process_result ended = child.finish();
			EXPECT_EQ(ended.exited, still_held);
			EXPECT_EQ(ended.exit_code, 128 + signal_number);
			EXPECT_EQ(temporary_crontabs(), std::vector<std::string> {});
		}
	}
}

}  // namespace
