// The child procedure: fork, become the service account, do the work, and
// turn the child's end into a bus status.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fota_state.h"

namespace {

constexpr char service_account_name[] = "zov_fota";

struct service_account {
	bool exists;
	uid_t uid;
	gid_t gid;
};

// The host ignores SIGPIPE and catches SIGCHLD, SIGINT and SIGTERM without
// SA_RESTART: inherited, a child's SIGCHLD would cut short the read of a
// listing, and the programs the work runs would inherit an ignored SIGPIPE.
void reset_signal_state()
{
	static const int host_signals[] = { SIGPIPE, SIGCHLD, SIGINT, SIGTERM };
	for (int signal_number : host_signals)
		signal(signal_number, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The host's bus connection and files must not reach the crontab program or
// the shell.
void close_inherited_descriptors()
{
#ifdef SYS_close_range
	if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
		return;
#endif
	// Kernels before 5.9 have no close_range.
	long limit = sysconf(_SC_OPEN_MAX);
	for (long fd = 3; fd < limit; ++fd)
		close(static_cast<int>(fd));
}

// The account's groups from the group database, its own first. Not
// initgroups: musl's takes at most NGROUPS_MAX (32) groups and fails beyond,
// where the kernel takes thousands; getgrouplist says how many it found.
bool take_account_groups(gid_t gid)
{
	int capacity = 32;
	for (;;) {
		gid_t *groups = static_cast<gid_t *>(malloc(static_cast<size_t>(capacity) * sizeof(gid_t)));
		if (!groups)
			return false;
		int count = capacity;
		const bool listed = getgrouplist(service_account_name, gid, groups, &count) >= 0;
		const bool taken = listed && setgroups(static_cast<size_t>(count), groups) == 0;
		free(groups);
		// A list that failed without asking for more room failed for good.
		if (listed || count <= capacity)
			return taken;
		capacity = count;
	}
}

// Supplementary groups first: setgid leaves root's in place, and after
// setuid they can no longer be changed.
bool become(const service_account &account)
{
	if (geteuid() == 0 && !take_account_groups(account.gid))
		return false;
	return setgid(account.gid) == 0 && setuid(account.uid) == 0;
}

[[noreturn]] void run_child(const service_account &account, child_work_fn work, void *context)
{
	reset_signal_state();
	close_inherited_descriptors();
	if (account.exists && !become(account))
		_exit(1);
	_exit(work(context));
}

service_account find_service_account()
{
	const struct passwd *entry = getpwnam(service_account_name);
	if (!entry)
		return { false, 0, 0 };
	return { true, entry->pw_uid, entry->pw_gid };
}

}  // namespace

int run_as_service_account(child_work_fn work, void *context)
{
	const service_account account = find_service_account();
	const pid_t child = fork();
	if (child < 0) {
		fputs("Failed to fork process\n", stderr);
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	if (child == 0)
		run_child(account, work, context);

	// The host's SIGCHLD handler has no SA_RESTART, so the wait can be cut
	// short while the child still runs.
	int status = 0;
	pid_t waited;
	do
		waited = waitpid(child, &status, 0);
	while (waited < 0 && errno == EINTR);
	if (waited < 0) {
		perror("waitpid");
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? UBUS_STATUS_OK
							     : UBUS_STATUS_UNKNOWN_ERROR;
}
