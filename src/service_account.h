// SPDX-License-Identifier: ISC
// The child procedure: work done in a forked child under the service
// account, and the child's end turned into a bus status.
#ifndef FOTA_SERVICE_ACCOUNT_H
#define FOTA_SERVICE_ACCOUNT_H

#include <stddef.h>

#include <type_traits>

// The user a child now is, for its work: "zov_fota", or the host's own user
// when the account does not exist (name "" when that user has none).
struct child_user {
	const char *name;
	// The whole environment of a program the work runs, nothing of the
	// host's: PATH, HOME (the user's home, "/" without one), LOGNAME, USER,
	// SHELL and LC_ALL, then a null.
	char *const *environment;
};
constexpr size_t program_environment_size = 6;

// The work of a child: runs in the forked child after the switch to the
// service account and returns the child's exit code (0 success, 1 failure).
typedef int (*child_work_fn)(const child_user &user, void *context);

// Forks, runs work in the child as the account "zov_fota" (as the host
// itself when the account does not exist) and waits for it: 0 when the
// child exits with 0, else 9. A child that could still regain root or holds
// a capability after the switch ends with 1 before the work. The child ends
// through _exit, never returning into the host, and is killed should the
// host die. The host's dispatch is blocked meanwhile, for at most a minute:
// a child still running then is killed with everything it started.
int run_as_service_account(child_work_fn work, void *context);

// The same for a callable that takes the child_user, returns the exit code
// and does not throw.
template <typename Work>
inline int run_as_service_account(Work &&work)
{
	using callable = std::remove_reference_t<Work>;
	return run_as_service_account(
		[](const child_user &user, void *context) {
			return (*static_cast<callable *>(context))(user);
		},
		&work);
}

// One line on standard error: failure, a colon and the text of error.
void report_failure(const char *failure, int error);

#endif
