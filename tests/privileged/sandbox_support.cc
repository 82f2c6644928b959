// SPDX-License-Identifier: ISC
#include "sandbox_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "loaded_plugin.h"
#include "methods.h"
#include "owners.h"

namespace sandbox {

namespace {

// Not named like the plug-in's temporary files, which the sandbox counts.
const char fixture_file[] = "/tmp/fixture.crontab";

}  // namespace

std::string mismatch(const char *crontab_kind, bool with_account)
{
	const char *kind = getenv("FOTA_SANDBOX_CRONTAB");
	const char *account = getenv("FOTA_SANDBOX_ACCOUNT");
	// Both are tested for null before the comparisons below, since building a std::string from a
	// null pointer is undefined.
	if (!kind || !account)
		return "needs the sandbox of tests/privileged/sandbox.sh";
	if (crontab_kind && std::string(kind) != crontab_kind)
		return std::string("needs /usr/bin/crontab of kind ") + crontab_kind +
		       ", sandbox has " + kind;
	if (std::string(account) != (with_account ? "present" : "missing"))
		return std::string("needs the account ") + (with_account ? "present" : "missing");
	return {};
}

void RealCrontabTest::SetUp()
{
	// On a mismatch the macro returns from SetUp, so getenv below is reached only once the
	// variable is known to be set.
	REQUIRE_SANDBOX(nullptr, true);
	kind_ = getenv("FOTA_SANDBOX_CRONTAB");
	if (!is_debian() && !is_busybox())
		GTEST_SKIP() << "needs Debian's or busybox's crontab";
}

run_result run(const std::vector<std::string> &argv, const run_options &options)
{
	run_result result = run_process(argv, "", options);
	// Only a negative code fails the test here. A program's own non-zero exit is left to the
	// caller, as account_crontab accepts 1 for an account with no crontab.
	if (result.exit_code < 0)
		ADD_FAILURE() << "cannot start or reap " << argv[0];
	return result;
}

// Starts the child through child_process instead of run_process, because the signals must be
// ignored in the child just before execv: an ignored signal stays ignored across it, while a
// caught one returns to its default.
run_result run_ignoring(const std::vector<int> &ignored, const std::vector<std::string> &argv,
			const run_options &options)
{
	// Holds pointers into argv's own strings, so argv must stay unchanged until the child has
	// started. execv needs the null at the end.
	std::vector<char *> args;
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);
	child_process child;
	const bool started = child.start(
		[&] {
			for (int signal_number : ignored)
				signal(signal_number, SIG_IGN);
			// Returns only on failure, so the two lines below run only then. 127 is the shell's
			// code for a command not found.
			execv(args[0], args.data());
			fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
			return 127;
		},
		input_kind::none, options);
	if (!started) {
		ADD_FAILURE() << "cannot start " << argv[0];
		return {};
	}
	run_result result = child.finish();
	if (result.exit_code < 0)
		ADD_FAILURE() << "cannot reap " << argv[0];
	return result;
}

std::vector<std::string> call_command(const char *method, const char *message, const char *plugin)
{
	return plugin_session_command(plugin, ZOV_FOTA_RECORD,
				      { "-S", "call", "zov_fota", method, message });
}

run_result call_plugin(const char *method, const char *message, const run_options &options)
{
	return run(call_command(method, message), options);
}

std::pair<int, std::string> set_crontab_in_process(bool enable)
{
	request_message message;
	message.u8("enable", enable);
	return capturing_stderr([&message] {
		return set_crontab(nullptr, nullptr, nullptr, "set_crontab", message.head());
	});
}

std::vector<std::string> temporary_crontabs()
{
	std::vector<std::string> paths;
	// rfind with position 0 tests for a prefix only, so fixture.crontab and captured.stderr are
	// not counted.
	for (const std::string &name : directory_entries("/tmp"))
		if (name.rfind("crontab_", 0) == 0)
			paths.push_back("/tmp/" + name);
	return paths;
}

namespace {

std::vector<pid_t> group_members(pid_t pgid)
{
	std::vector<pid_t> members;
	DIR *proc = opendir("/proc");
	if (!proc)
		return members;
	while (struct dirent *entry = readdir(proc)) {
		// Names that are not numbers, such as "self", give 0 and are passed over.
		const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
		if (pid <= 0)
			continue;
		// pid (comm) state ppid pgrp ...; comm may hold blanks, not ')'.
		const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
		// The last ')' closes comm. From "42 (a b) S 1 42 ..." the scan below starts after it and
		// reads state S, parent 1, group 42. A process that ended since readdir gives empty text,
		// hence no ')'.
		const size_t comm_end = stat.rfind(')');
		if (comm_end == std::string::npos)
			continue;
		char state = 0;
		int parent = 0, group = 0;
		if (sscanf(stat.c_str() + comm_end + 1, " %c %d %d", &state, &parent, &group) ==
			    3 &&
		    group == pgid && state != 'Z' && state != 'X')
			members.push_back(pid);
	}
	closedir(proc);
	return members;
}

}  // namespace

std::vector<pid_t> live_processes_of_group(pid_t pgid)
{
	std::vector<pid_t> members;
	// 100 looks 10 ms apart make up the second. If some processes remain, the result is what the
	// last look found.
	for (int tries = 0; tries < 100; ++tries) {
		members = group_members(pgid);
		if (members.empty())
			break;
		usleep(10000);
	}
	return members;
}

std::optional<std::string> account_crontab()
{
	// Every line: otherwise Debian's crontab hides up to three leading
	// comment lines, whatever they say.
	run_result listed = run({ "/usr/bin/crontab", "-u", "zov_fota", "-l" },
				{ { "CRONTAB_NOHEADER=N" }, std::nullopt });
	if (listed.exit_code == 1 && listed.out.empty())
		return std::nullopt;
	EXPECT_EQ(listed.exit_code, 0) << listed.err;
	// The header that Debian's crontab writes above what it installs.
	if (listed.out.rfind(debian_header.substr(0, debian_header.find('\n') + 1), 0) == 0) {
		size_t end = 0;
		// Each round moves end to the start of the next line: for "a\nb\nc\nrest" it goes 0, 2, 4,
		// 6, and the erase leaves "rest".
		for (int line = 0; line < 3 && end != std::string::npos; ++line)
			end = listed.out.find('\n', end) + 1;
		listed.out.erase(0, end);
	}
	return listed.out;
}

void set_account_crontab(const std::string &text)
{
	write_file(fixture_file, text);
	run_result installed = run({ "/usr/bin/crontab", "-u", "zov_fota", fixture_file });
	// Removed before the assertions, which return from this function when they fail and would
	// leave the file behind.
	unlink(fixture_file);
	ASSERT_EQ(installed.exit_code, 0) << installed.err;
	ASSERT_EQ(account_crontab(), text) << "the crontab program changed the fixture";
}

// Writes the spool file directly, without the crontab program, so the text lands exactly as given.
// Needs FOTA_SANDBOX_CRONTAB to be set, so call it after REQUIRE_SANDBOX.
void place_account_crontab(const std::string &text, bool with_header)
{
	write_file(spool_file, with_header ? debian_header + text : text);
	// Debian's keeps it as the account's in group crontab, busybox's as
	// root's.
	const struct group *crontab_group = getgrnam("crontab");
	const bool debian = std::string(getenv("FOTA_SANDBOX_CRONTAB")) == "debian";
	ASSERT_EQ(chown(spool_file, debian ? account_uid : 0,
			debian && crontab_group ? crontab_group->gr_gid : 0),
		  0);
	// Set explicitly, because the mode write_file leaves depends on the umask or on a file already
	// there.
	ASSERT_EQ(chmod(spool_file, 0600), 0);
}

void remove_account_crontab()
{
	// A file that is already gone counts as removed, so tests can call this for cleanup in any
	// state.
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
	// Fixed zeros make two stamps of a missing file compare equal.
	if (stat(spool_file, &st) != 0)
		return { false, 0, 0 };
	// Seconds and nanoseconds in one number: 5 s and 7 ns give 5000000007.
	return { true, st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec };
}

std::vector<std::string> directory_entries(const char *path)
{
	std::vector<std::string> names;
	DIR *dir = opendir(path);
	if (!dir) {
		ADD_FAILURE() << "opendir " << path << ": " << strerror(errno);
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

std::vector<std::string> spool_entries()
{
	return directory_entries("/var/spool/cron/crontabs");
}

std::vector<privileged_host> hosts_keeping_privilege()
{
	// Those a child could use: change its ids, remove root's files, read
	// and kill anything. (This machine's bounding set may lack others.)
	const std::string capabilities = "+setuid,+setgid,+fowner,+dac_override,+kill";
	// The same list is given twice because the kernel lets a capability become ambient only if it
	// is also inheritable.
	return {
		{ "securebit no_setuid_fixup", { "setpriv", "--securebits", "+no_setuid_fixup" } },
		{ "ambient capabilities under another user",
		  { "setpriv", "--reuid", "1234", "--regid", "1234", "--clear-groups", "--inh-caps",
		    capabilities, "--ambient-caps", capabilities } },
	};
}

std::string schedule_line(int minute, int hour, int weekday)
{
	return std::to_string(minute) + " " + std::to_string(hour) + " * * " +
	       std::to_string(weekday) + " /sbin/zov_fota -i >/dev/null 2>&1 # ZOV FOTA\n";
}

::testing::AssertionResult is_schedule_line_for(const std::string &line, const call_period &called)
{
	// The numbers are read, then the whole line is rebuilt from them and compared, which also
	// rejects other spellings: "05 13 * * 1 ..." reads as minute 5 but is rebuilt as "5 13 ...".
	int minute = -1, hour = -1, weekday = -1;
	if (sscanf(line.c_str(), "%d %d * * %d", &minute, &hour, &weekday) != 3 ||
	    line != schedule_line(minute, hour, weekday))
		return ::testing::AssertionFailure() << "not a schedule line: " << line;
	if (minute < 0 || minute > 59)
		return ::testing::AssertionFailure() << "minute out of range: " << line;
	// In the hour after the call; past midnight on the next weekday.
	for (time_t at : { called.from, called.until }) {
		// Both ends are tried since the hour may turn during the call: from 12:59:59 to 13:00:00,
		// hours 13 and 14 both pass. Saturday 23:40 expects hour (23 + 1) % 24 = 0 and weekday (6
		// + 1) % 7 = 0.
		struct tm local;
		localtime_r(&at, &local);
		const bool next_day = local.tm_hour == 23;
		if (hour == (local.tm_hour + 1) % 24 &&
		    weekday == (local.tm_wday + (next_day ? 1 : 0)) % 7)
			return ::testing::AssertionSuccess();
	}
	return ::testing::AssertionFailure() << "not in the hour after the call: " << line;
}

// A file that cannot be opened reads as empty text without failing the test; group_members relies
// on this.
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
	// Closed before the check, so that an error in the final flush is seen too.
	out.close();
	EXPECT_TRUE(out.good()) << "cannot write " << path;
}

namespace {

// Not named like the plug-in's temporary files, which the sandbox counts.
const char captured_stderr_file[] = "/tmp/captured.stderr";

}  // namespace

stderr_capture::stderr_capture()
{
	// Text buffered earlier must go to the old standard error, not into the capture.
	fflush(stderr);
	saved_.reset(dup(STDERR_FILENO));
	const int file = open(captured_stderr_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	EXPECT_GE(file, 0) << "cannot capture standard error: " << strerror(errno);
	// The copy made by dup2 does not inherit O_CLOEXEC, so programs started during the capture
	// write to the file as well.
	dup2(file, STDERR_FILENO);
	close(file);
}

std::string stderr_capture::finish()
{
	// The destructor calls finish again after an explicit call; the empty saved_ makes the second
	// call do nothing.
	if (!saved_)
		return {};
	// Flushed while the file is still in place, or buffered text would miss the capture.
	fflush(stderr);
	dup2(saved_.get(), STDERR_FILENO);
	saved_.reset();
	std::string written = read_file(captured_stderr_file);
	unlink(captured_stderr_file);
	return written;
}

}  // namespace sandbox
