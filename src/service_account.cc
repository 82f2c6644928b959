// SPDX-License-Identifier: ISC
// The child procedure: fork, become the service account, do the work, and
// turn the child's end into a bus status. Whatever reads files or name
// services (accounts, groups) or allocates is done before the fork: a lock
// that another thread of the host held at the fork stays locked in the
// child for ever.
#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "owners.h"
#include "service_account.h"
#include "temporary_file.h"

// The platform's C headers carry no C++ guards of their own.
extern "C" {
#include <libubus.h>
}

// Tests build with a shorter limit.
#ifndef FOTA_CHILD_TIME_LIMIT_SECONDS
#define FOTA_CHILD_TIME_LIMIT_SECONDS 60
#endif

namespace {

constexpr char service_account_name[] = "zov_fota";

// A hung crontab program (a stuck name service, a hung file system) must
// not freeze the host's dispatch, and every object the host serves, for
// ever.
constexpr int child_time_limit_seconds = FOTA_CHILD_TIME_LIMIT_SECONDS;

// Where the wait cannot sleep until the child's end, it looks at the child
// after pauses that grow from the first to the longest: a quick child is
// seen soon, a slow one costs few wake-ups.
constexpr long first_pause_ns = 50L * 1000;
constexpr long longest_pause_ns = 10L * 1000 * 1000;
// Once its channel has closed the child is on its way out and waitable
// within microseconds: before the first pause, which would cost more than
// the rest of a quick child's wait, the processor is handed over this often.
constexpr int yields_before_pausing = 64;

// A user database entry with the strings it points into.
class passwd_entry {
public:
	// The user named name, or with uid when name is null: 0, with get()
	// null when there is no such user, or the lookup's error. Only a 0
	// without an entry means no such user: glibc reports a user database
	// it cannot read (files only, /etc/passwd missing) as ENOENT.
	int find(const char *name, uid_t uid = 0)
	{
		const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
		size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 1024;
		for (;;) {
			if (!reallocate(buffer_, size))
				return ENOMEM;
			passwd *result = nullptr;
			const int error =
				name ? getpwnam_r(name, &entry_, buffer_.get(), size, &result)
				     : getpwuid_r(uid, &entry_, buffer_.get(), size, &result);
			if (error == ERANGE && size < size_t { 1024 } * 1024) {
				size *= 2;
				continue;
			}
			found_ = error == 0 && result != nullptr;
			return error;
		}
	}

	const passwd *get() const { return found_ ? &entry_ : nullptr; }

private:
	passwd entry_ {};
	malloced<char> buffer_;
	bool found_ = false;
};

// In the child, after the switch to the account: true when it cannot become
// root again and holds no capability. A host started with the securebit
// no_setuid_fixup keeps every capability across setuid, one with ambient
// capabilities under another user keeps those, and the crontab program
// would inherit them.
bool holds_no_privilege()
{
	// An exec would hand the ambient set on. (It lies within the permitted
	// set, which must be empty below.)
	prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
	if (setuid(0) == 0)
		return false;
	__user_cap_header_struct header = { _LINUX_CAPABILITY_VERSION_3, 0 };
	__user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
	if (syscall(SYS_capget, &header, sets) != 0)
		return false;
	for (const __user_cap_data_struct &set : sets)
		if (set.effective != 0 || set.permitted != 0)
			return false;
	return true;
}

// Who the child becomes, worked out in the parent.
class child_identity {
public:
	// false with the reason on standard error.
	bool look_up()
	{
		int error = entry_.find(service_account_name);
		is_account_ = entry_.get() != nullptr;
		// Without the account the work runs as the host itself, whose name
		// tells the crontab program's "no crontab" apart (without one no
		// listing is taken for that) and whose home the programs get.
		if (error == 0 && !is_account_)
			error = entry_.find(nullptr, getuid());
		if (error != 0) {
			// Running the work as the host instead would edit root's crontab.
			report_failure("Failed to look up the service account", error);
			return false;
		}
		file_owner_ = is_account_ ? entry_.get()->pw_uid : geteuid();
		// Only root can set them; anyone else can become the account only
		// if it already is the account.
		return (!is_account_ || geteuid() != 0 || find_groups()) && make_environment();
	}

	// In the child. Supplementary groups first: setgid leaves root's in
	// place, and after setuid they can no longer be changed.
	bool become() const
	{
		if (!is_account_)
			return true;
		const passwd *account = entry_.get();
		if (groups_ && setgroups(static_cast<size_t>(group_count_), groups_.get()) != 0)
			return false;
		return setgid(account->pw_gid) == 0 && setuid(account->pw_uid) == 0 &&
		       holds_no_privilege();
	}

	child_user user() const { return { user_name(), environment_ }; }

	// Who owns the files the child creates.
	uid_t file_owner() const { return file_owner_; }

private:
	const char *user_name() const
	{
		if (is_account_)
			return service_account_name;
		return entry_.get() ? entry_.get()->pw_name : "";
	}

	// A variable of the host's must not steer the programs the work runs:
	// CRONTAB_NOHEADER changes what Debian's crontab lists, HOME where
	// cronie's writes its backup.
	bool make_environment()
	{
		const passwd *entry = entry_.get();
		const char *home = entry && entry->pw_dir && entry->pw_dir[0] ? entry->pw_dir : "/";
		const char *const names[] = { "HOME=", "LOGNAME=", "USER=" };
		const char *const values[] = { home, user_name(), user_name() };
		size_t bytes = 0;
		for (size_t i = 0; i < 3; ++i)
			bytes += strlen(names[i]) + strlen(values[i]) + 1;
		if (!reallocate(environment_strings_, bytes)) {
			report_failure("Failed to look up the service account", ENOMEM);
			return false;
		}
		char *at = environment_strings_.get();
		for (size_t i = 0; i < 3; ++i) {
			environment_[1 + i] = at;
			at = stpcpy(stpcpy(at, names[i]), values[i]) + 1;
		}
		return true;
	}

	// The account's groups from the group database, its own first. Not
	// initgroups (and in the child at that): musl's takes at most
	// NGROUPS_MAX (32) groups and fails beyond, where the kernel takes
	// thousands; getgrouplist says how many it found.
	bool find_groups()
	{
		int capacity = 32;
		for (;;) {
			if (!reallocate(groups_, static_cast<size_t>(capacity) * sizeof(gid_t))) {
				fputs("Failed to look up the service account's groups: out of memory\n",
				      stderr);
				return false;
			}
			int count = capacity;
			if (getgrouplist(service_account_name, entry_.get()->pw_gid, groups_.get(),
					 &count) >= 0) {
				group_count_ = count;
				return true;
			}
			// A list that failed without asking for more room failed for good.
			if (count <= capacity) {
				fputs("Failed to look up the service account's groups\n", stderr);
				return false;
			}
			capacity = count;
		}
	}

	// The account, or the host's own user when there is no account.
	passwd_entry entry_;
	bool is_account_ = false;
	uid_t file_owner_ = 0;
	malloced<gid_t> groups_;
	int group_count_ = 0;
	malloced<char> environment_strings_;
	char *environment_[program_environment_size + 1] = {
		const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
		nullptr,
		nullptr,
		nullptr,
		const_cast<char *>("SHELL=/bin/sh"),
		const_cast<char *>("LC_ALL=C"),
		nullptr
	};
};

// A host that ignores SIGCHLD (often inherited from whatever started it) or
// sets SA_NOCLDWAIT has the kernel reap its children, so no wait would see
// the child end. For the call, children stay to be waited for; afterwards
// the host's own disposition is back.
class waitable_children {
public:
	waitable_children()
	{
		if (sigaction(SIGCHLD, nullptr, &host_action_) != 0)
			return;
		const bool ignored = host_action_.sa_handler == SIG_IGN;
		if (!ignored && !(host_action_.sa_flags & SA_NOCLDWAIT))
			return;
		struct sigaction waitable = host_action_;
		if (ignored)
			waitable.sa_handler = SIG_DFL;
		waitable.sa_flags &= ~SA_NOCLDWAIT;
		changed_ = sigaction(SIGCHLD, &waitable, nullptr) == 0;
	}
	~waitable_children()
	{
		if (changed_)
			sigaction(SIGCHLD, &host_action_, nullptr);
	}
	waitable_children(const waitable_children &) = delete;
	waitable_children &operator=(const waitable_children &) = delete;

private:
	struct sigaction host_action_ {};
	bool changed_ = false;
};

// ---- In the child ----

// The child's end of the pipe on which it names its temporary file to the
// parent; -1 in any other process.
int temporary_file_channel = -1;
// The file the child holds, "" when none.
char temporary_file_path[max_temporary_path_length + 1];

constexpr int file_removing_signals[] = { SIGTERM, SIGINT, SIGHUP };

// Every catchable signal at its default and none blocked: the host's
// handlers have no place in the child, and what the host ignores or blocks,
// perhaps inherited from whatever started it, must not reach the programs
// the work runs.
void reset_signal_state()
{
	struct sigaction default_action = {};
	default_action.sa_handler = SIG_DFL;
	sigemptyset(&default_action.sa_mask);
	// The C library's own signals refuse, and need nothing.
	for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
		if (signal_number != SIGKILL && signal_number != SIGSTOP)
			sigaction(signal_number, &default_action, nullptr);
	}
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_descriptors(unsigned first, unsigned last)
{
#ifdef SYS_close_range
	if (syscall(SYS_close_range, first, last, 0U) == 0)
		return;
#endif
	// Kernels before 5.9 have no close_range. Counted unsigned, as the
	// bounds are: where long has 32 bits, ~0U as a long is -1.
	const long open_max = sysconf(_SC_OPEN_MAX);
	const unsigned long limit = open_max > 0 ? static_cast<unsigned long>(open_max) : 0;
	for (unsigned fd = first; fd <= last && fd < limit; ++fd)
		close(static_cast<int>(fd));
}

// The host's bus connection and files must not reach the crontab program;
// only keep stays open, and it closes at an exec.
void close_inherited_descriptors(int keep)
{
	const unsigned kept = static_cast<unsigned>(keep);
	if (kept > 3)
		close_descriptors(3, kept - 1);
	close_descriptors(kept < 3 ? 3 : kept + 1, ~0U);
}

// Tells the parent which file the child holds: the path and a newline, or
// a newline alone when it holds none.
void announce_temporary_file()
{
	if (temporary_file_channel < 0)
		return;
	char record[max_temporary_path_length + 2];
	const size_t length = strlen(temporary_file_path);
	// The path's NUL gives way to the newline.
	memcpy(record, temporary_file_path, length + 1);
	record[length] = '\n';
	retry_on_interrupt(write, temporary_file_channel, record, length + 1);
}

void remove_file_and_exit(int signal_number)
{
	unlink(temporary_file_path);
	_exit(128 + signal_number);
}

void set_file_removing_handlers(void (*handler)(int))
{
	struct sigaction action = {};
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	for (int signal_number : file_removing_signals)
		sigaddset(&action.sa_mask, signal_number);
	for (int signal_number : file_removing_signals)
		sigaction(signal_number, &action, nullptr);
}

[[noreturn]] void run_child(const child_identity &who, pid_t host, int channel, child_work_fn work,
			    void *context)
{
	// A group of its own, so that the time limit ends whatever the child
	// started along with it.
	setpgid(0, 0);
	reset_signal_state();
	close_inherited_descriptors(channel);
	temporary_file_channel = channel;
	// Under the host's umask (777, say) the temporary crontab could be
	// unreadable to the crontab program; it is the account's alone.
	umask(077);
	if (!who.become())
		_exit(1);
	// Only now: a change of credentials clears it. A child whose host was
	// killed must not run on unwatched. (The exec of a setuid or setgid
	// crontab program clears it again: that program finishes on its own.)
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != host)
		_exit(1);
	_exit(work(who.user(), context));
}

// ---- In the parent ----

enum class child_end {
	ended,
	over_limit,
	wait_failed
};

// Nanoseconds of a clock that setting the wall clock leaves alone: a
// device often sets its time only once the network is up, years ahead of
// what it started with, and that must not end a child there and then.
// Whole seconds would end a child up to a second early.
int64_t monotonic_ns()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Watches the child, without reaping it, until it ends or the time limit
// has passed. Unreaped, its process id cannot name another's group. The wait sleeps on the channel, whose end
// (POLLHUP, asked for or not) comes as the child closes its files on the way
// out: a wake-up without a signal. After that, or should a process the
// child left hold the channel, it looks again after yields, then pauses.
child_end watch_child(pid_t child, int channel)
{
	const int64_t deadline =
		monotonic_ns() + static_cast<int64_t>(child_time_limit_seconds) * 1000000000;
	struct pollfd channel_end = { channel, 0, 0 };
	long pause_ns = first_pause_ns;
	int yields_left = yields_before_pausing;
	for (;;) {
		siginfo_t info;
		info.si_pid = 0;
		if (retry_on_interrupt(waitid, P_PID, static_cast<id_t>(child), &info,
				       WEXITED | WNOHANG | WNOWAIT) != 0)
			return child_end::wait_failed;
		if (info.si_pid == child)
			return child_end::ended;
		if (monotonic_ns() >= deadline)
			return child_end::over_limit;
		if (channel_end.fd >= 0) {
			if (poll(&channel_end, 1, longest_pause_ns / 1000000) > 0)
				channel_end.fd = -1;
			continue;
		}
		if (yields_left > 0) {
			--yields_left;
			sched_yield();
			continue;
		}
		const struct timespec pause = { 0, pause_ns };
		// A signal ends the pause early: the child is looked at again.
		nanosleep(&pause, nullptr);
		pause_ns = pause_ns < longest_pause_ns / 2 ? pause_ns * 2 : longest_pause_ns;
	}
}

// Removes the file the child still held when it ended: a killed child
// cannot. Only a regular file of the child's own user goes, whatever the
// channel says.
void remove_abandoned_file(int channel, uid_t owner)
{
	char records[4096];
	size_t size = 0;
	ssize_t got;
	while (size < sizeof records &&
	       (got = retry_on_interrupt(read, channel, records + size, sizeof records - size)) > 0)
		size += static_cast<size_t>(got);
	if (size == 0 || records[size - 1] != '\n')
		return;
	// The last record counts: a path, or empty once the child removed it.
	records[size - 1] = '\0';
	size_t start = size - 1;
	while (start > 0 && records[start - 1] != '\n')
		--start;
	const char *path = records + start;
	struct stat file;
	if (path[0] != '\0' && lstat(path, &file) == 0 && S_ISREG(file.st_mode) &&
	    file.st_uid == owner)
		unlink(path);
}

}  // namespace

void report_failure(const char *failure, int error)
{
	fprintf(stderr, "%s: %s\n", failure, strerror(error));
}

int create_temporary_file(char *path_template)
{
	if (strlen(path_template) > max_temporary_path_length) {
		errno = ENAMETOOLONG;
		return -1;
	}
	// Blocked until the handlers are in place, so that no signal ends the
	// child between the file's creation and its handlers.
	sigset_t removing, previous;
	sigemptyset(&removing);
	for (int signal_number : file_removing_signals)
		sigaddset(&removing, signal_number);
	sigprocmask(SIG_BLOCK, &removing, &previous);
	const int fd = mkstemp(path_template);
	const int error = errno;
	if (fd >= 0) {
		memcpy(temporary_file_path, path_template, strlen(path_template) + 1);
		announce_temporary_file();
		set_file_removing_handlers(remove_file_and_exit);
	}
	sigprocmask(SIG_SETMASK, &previous, nullptr);
	errno = error;
	return fd;
}

void remove_temporary_file()
{
	if (temporary_file_path[0] == '\0')
		return;
	const int saved = errno;
	unlink(temporary_file_path);
	set_file_removing_handlers(SIG_DFL);
	temporary_file_path[0] = '\0';
	announce_temporary_file();
	errno = saved;
}

int run_as_service_account(child_work_fn work, void *context)
{
	child_identity who;
	if (!who.look_up())
		return UBUS_STATUS_UNKNOWN_ERROR;
	pipe_ends channel;
	if (!channel.open(O_NONBLOCK)) {
		report_failure("Failed to create pipe", errno);
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	waitable_children waitable;
	const pid_t host = getpid();
	const pid_t child = fork();
	if (child < 0) {
		fputs("Failed to fork process\n", stderr);
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	if (child == 0)
		run_child(who, host, channel.write.get(), work, context);
	// The child does the same: the group exists before either goes on.
	setpgid(child, child);
	channel.write.reset();

	const child_end end = watch_child(child, channel.read.get());
	if (end == child_end::wait_failed) {
		fprintf(stderr, "waitpid: %s\n", strerror(errno));
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	// Nothing the child started outlives it: a hung crontab program, or one
	// whose caller was killed.
	kill(-child, SIGKILL);
	int status = 0;
	if (reap_child(child, &status) < 0) {
		fprintf(stderr, "waitpid: %s\n", strerror(errno));
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	remove_abandoned_file(channel.read.get(), who.file_owner());
	if (end == child_end::over_limit) {
		fprintf(stderr, "Child process still running after %d s: killed\n",
			child_time_limit_seconds);
		return UBUS_STATUS_UNKNOWN_ERROR;
	}
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? UBUS_STATUS_OK
							     : UBUS_STATUS_UNKNOWN_ERROR;
}
