// What the privileged tests share: the sandbox they run in (sandbox.sh), the
// plug-in driven through plugin-host, and the account's crontab as root sees
// it.
#ifndef PRIVILEGED_SANDBOX_SUPPORT_H
#define PRIVILEGED_SANDBOX_SUPPORT_H

#include <time.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "owners.h"

namespace sandbox {

constexpr uid_t account_uid = 1990;
constexpr gid_t account_gid = 1990;
constexpr gid_t extra_gid = 1991;
constexpr char spool_file[] = "/var/spool/cron/crontabs/zov_fota";

// Skips the test unless sandbox.sh set up this kind of /usr/bin/crontab
// ("debian", "busybox", "program", "none"; nullptr for any) and the account
// as asked.
#define REQUIRE_SANDBOX(crontab_kind, with_account) \
	do { \
		std::string reason = sandbox::mismatch(crontab_kind, with_account); \
		if (!reason.empty()) \
			GTEST_SKIP() << reason; \
	} while (0)

std::string mismatch(const char *crontab_kind, bool with_account);

// A test against a real crontab program, Debian's or busybox's, with the
// account; skipped in any other sandbox.
class RealCrontabTest : public testing::Test {
protected:
	void SetUp() override;

	bool is_debian() const { return kind_ == "debian"; }
	bool is_busybox() const { return kind_ == "busybox"; }

	std::string kind_;
};

using run_options = process_options;
using run_result = process_result;

// Runs argv[0] with stdout and stderr captured, stdin from /dev/null; a
// failure of the test when it cannot be run.
run_result run(const std::vector<std::string> &argv, const run_options &options = {});

// Runs argv[0] as run does, with the given signals ignored from its start,
// as a host inherits them from whatever started it.
run_result run_ignoring(const std::vector<int> &ignored, const std::vector<std::string> &argv,
			const run_options &options = {});

// `plugin-host -p zov_fota.so -S call zov_fota METHOD MESSAGE`: with -S the
// exit code is the handler's status and the host prints no text of its own,
// so err holds only what the plug-in wrote.
std::vector<std::string> call_command(const char *method, const char *message,
				      const char *plugin = ZOV_FOTA_PATH);
run_result call_plugin(const char *method, const char *message, const run_options &options = {});

// Runs call in this process with standard error sent to a file: what call
// returned and what was written there.
template <typename Call>
std::pair<int, std::string> capturing_stderr(Call &&call);

// The set_crontab handler called in this process with "enable": its status
// and what it wrote on standard error.
std::pair<int, std::string> set_crontab_in_process(bool enable);

// The /tmp/crontab_* files there are.
std::vector<std::string> temporary_crontabs();

// Processes of group pgid that have not ended (zombies count as ended),
// waiting up to a second for those just killed.
std::vector<pid_t> live_processes_of_group(pid_t pgid);

// The account's crontab as `crontab -u zov_fota -l` run by root shows it;
// nullopt when it has none.
std::optional<std::string> account_crontab();
// Installs text as the account's crontab, as root.
void set_account_crontab(const std::string &text);
void remove_account_crontab();

// Identifies one installation of the account's spool file, so a test can
// tell that the crontab program was not run again.
struct spool_stamp {
	bool exists;
	ino_t inode;
	long long modified_ns;
	bool operator==(const spool_stamp &other) const;
};
spool_stamp account_spool_stamp();

// The names in a folder, without . and ..
std::vector<std::string> directory_entries(const char *path);

// Files in the spool folder (none installed for anybody when empty).
std::vector<std::string> spool_entries();

// Hosts whose child would keep privileges after it switched to the account
// (the securebit no_setuid_fixup; ambient capabilities under another user),
// each as the words that start the host's command.
struct privileged_host {
	const char *name;
	std::vector<std::string> wrapper;
};
std::vector<privileged_host> hosts_keeping_privilege();

// The schedule line the plug-in writes for minute, hour and weekday.
std::string schedule_line(int minute, int hour, int weekday);

// The clock just before and just after a call.
struct call_period {
	time_t from;
	time_t until;
};

template <typename Call>
call_period time_call(Call &&call)
{
	const time_t from = time(nullptr);
	call();
	return { from, time(nullptr) };
}

// Checks that line is a schedule line for a call in that period.
::testing::AssertionResult is_schedule_line_for(const std::string &line, const call_period &called);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

// For capturing_stderr: standard error into a file, and back.
class stderr_capture {
public:
	stderr_capture();
	~stderr_capture() { finish(); }
	// What was written since the capture started; standard error is back.
	std::string finish();

private:
	// Standard error as it was.
	unique_fd saved_;
};

template <typename Call>
std::pair<int, std::string> capturing_stderr(Call &&call)
{
	stderr_capture capture;
	const int result = call();
	return { result, capture.finish() };
}

}  // namespace sandbox

#endif
