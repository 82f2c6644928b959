// The child procedure in a process prepared as the host daemon leaves it:
// what the child is and holds when its work starts, how its end becomes a
// status, and a wait cut short by a signal.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fota_state.h"
#include "plugin_host.h"
#include "sandbox_support.h"

using namespace sandbox;

namespace {

const int host_signals[] = { SIGPIPE, SIGCHLD, SIGINT, SIGTERM };

// Runs in the child: every way in which it differs from a clean process of
// the account with those supplementary groups (sorted), one per line.
std::string child_state_faults(const std::vector<gid_t> &account_groups = { account_gid, extra_gid })
{
	std::string faults;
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
	groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
	std::sort(groups.begin(), groups.end());
	if (groups != account_groups) {
		faults += "supplementary groups";
		for (gid_t group : groups)
			faults += " " + std::to_string(group);
		faults += "\n";
	}

	for (long fd = 3; fd < sysconf(_SC_OPEN_MAX); ++fd)
		if (fcntl(static_cast<int>(fd), F_GETFD) != -1)
			faults += "descriptor " + std::to_string(fd) + " open\n";

	for (int signal_number : host_signals) {
		struct sigaction action;
		sigaction(signal_number, nullptr, &action);
		if (action.sa_handler != SIG_DFL)
			faults += std::string("disposition of ") + strsignal(signal_number) + "\n";
	}
	sigset_t mask;
	sigprocmask(SIG_SETMASK, nullptr, &mask);
	for (int signal_number = 1; signal_number < SIGRTMAX; ++signal_number)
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
		for (size_t i = 0; i < std::size(host_signals); ++i)
			sigaction(host_signals[i], &saved_actions_[i], nullptr);
		sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
	}

	// Runs run_as_service_account with stderr sent to a file: the status
	// and what was written there.
	template <typename Work>
	std::pair<int, std::string> run_capturing_stderr(Work &&work)
	{
		const char path[] = "/tmp/child.stderr";
		fflush(stderr);
		const int saved_stderr = dup(2);
		const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		dup2(file, 2);
		close(file);
		const int status = run_as_service_account(work);
		fflush(stderr);
		dup2(saved_stderr, 2);
		close(saved_stderr);
		std::string written = read_file(path);
		unlink(path);
		return { status, written };
	}

	bool prepared_ = false;
	struct sigaction saved_actions_[std::size(host_signals)];
	sigset_t saved_mask_;
	int inherited_fd_ = -1;
};

TEST_F(ServiceAccountChild, StartsAsTheAccountWithNothingInherited)
{
	const char report[] = "/tmp/child.state";
	unlink(report);
	const int status = run_as_service_account([&report] {
		write_file(report, child_state_faults());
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
			lines += "fota_many" + std::to_string(i) + ":x:" + std::to_string(gid) + ":zov_fota\n";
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
	const int status = run_as_service_account([&] {
		write_file(report, child_state_faults(groups.account_groups()));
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
		int (*work)();
		int status;
	};
	const end_case cases[] = {
		{ "exit code 0", [] { return 0; }, 0 },
		{ "exit code 1", [] { return 1; }, 9 },
		{ "exit code 7", [] { return 7; }, 9 },
		{ "killed by a signal", [] { return raise(SIGKILL); }, 9 },
	};
	for (const end_case &c : cases) {
		int (*work)() = c.work;
		auto [status, err] = run_capturing_stderr(work);
		EXPECT_EQ(status, c.status) << c.name;
		EXPECT_EQ(err, "") << c.name;
	}
}

volatile sig_atomic_t alarms_during_wait;

TEST_F(ServiceAccountChild, SignalWithoutRestartDuringTheWait)
{
	struct sigaction on_alarm = {};
	on_alarm.sa_handler = [](int) { ++alarms_during_wait; };
	on_alarm.sa_flags = 0;
	struct sigaction previous;
	sigaction(SIGALRM, &on_alarm, &previous);
	alarms_during_wait = 0;
	// Every 10 ms while the child works for 300 ms.
	struct itimerval every_10ms = { { 0, 10000 }, { 0, 10000 } };
	setitimer(ITIMER_REAL, &every_10ms, nullptr);

	auto [status, err] = run_capturing_stderr([] {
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

TEST_F(ServiceAccountChild, FailedWaitIsReported)
{
	// With SIGCHLD ignored the kernel reaps the child itself.
	signal(SIGCHLD, SIG_IGN);
	auto [status, err] = run_capturing_stderr([] { return 0; });
	EXPECT_EQ(status, 9);
	// The C library's text: "No child processes" in glibc, "No child
	// process" in musl.
	EXPECT_EQ(err, std::string("waitpid: ") + strerror(ECHILD) + "\n");
}

}  // namespace
