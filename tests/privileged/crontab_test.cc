// SPDX-License-Identifier: ISC
// set_crontab through the real plug-in and plugin-host, against Debian's and
// busybox's crontab programs, a stand-in that fails on demand, and none.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "loaded_plugin.h"
#include "owners.h"
#include "sandbox_support.h"

using namespace sandbox;

namespace {

const char enable[] = "{\"enable\":true}";
// The time limit of the child in the plug-in built for the hang tests.
constexpr int short_time_limit = FOTA_SHORT_TIME_LIMIT_SECONDS;
const char disable[] = "{\"enable\":false}";

std::string line_of(size_t length, const std::string &head, const std::string &tail = "")
{
	std::string line = head + std::string(length - head.size() - tail.size(), 'x') + tail;
	return line + "\n";
}

// A crontab of the kinds of line a user keeps: comments, blank lines,
// environment settings, tabs, UTF-8 and a 300-character command.
const std::string user_lines = "# m h dom mon dow command\n"
			       "\n"
			       "MAILTO=\"\"\n"
			       "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
			       "*/5 * * * *\t/usr/bin/true\n"
			       "\t# an indented comment\n"
			       "0 2 * * 1 /usr/bin/logger 'Grüße aus der Nacht'\n" +
			       line_of(300, "0 1 * * * /usr/bin/echo ") + "\n";

// A crontab without the plug-in's line, and the same with one.
const std::string other_line = "0 1 * * * /usr/bin/true\n";
const std::string marked_crontab = other_line + schedule_line(1, 2, 3);

// Runs set_crontab and expects status 0 and nothing on standard error.
void set_crontab_ok(const char *message)
{
	run_result called = call_plugin("set_crontab", message);
	EXPECT_EQ(called.exit_code, 0) << message << ": " << called.err;
	EXPECT_EQ(called.err, "") << message;
}

// Against a real crontab program, as the account.
class CrontabProgram : public RealCrontabTest {
protected:
	void SetUp() override
	{
		RealCrontabTest::SetUp();
		if (!IsSkipped())
			remove_account_crontab();
	}
	void TearDown() override
	{
		// Outside the sandbox this would be the machine's own spool.
		if (!IsSkipped())
			remove_account_crontab();
	}
};

TEST_F(CrontabProgram, EnableTwiceThenDisableKeepsTheOtherLines)
{
	struct round_trip {
		const char *name;
		std::string crontab;
		// What remains of it after disable.
		std::string kept;
		bool busybox_only;
		// Stored without Debian's header rather than installed.
		bool placed;
	};
	const std::string no_final_newline =
		"0 3 * * * /usr/bin/true\n15 4 * * * /usr/bin/logger last";
	const std::string comments_on_top = "# first comment\n# second comment\n" + other_line;
	const round_trip cases[] = {
		{ "kinds of user line", user_lines, user_lines, false, false },
		{ "empty crontab", "", "", false, false },
		{ "no newline after the last line (busybox only: Debian refuses it)",
		  no_final_newline, no_final_newline + "\n", true, false },
		{ "comments on top, no Debian header (a copy, or busybox's)", comments_on_top,
		  comments_on_top, false, true },
	};
	for (const round_trip &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.busybox_only && !is_busybox())
			continue;
		if (c.placed)
			place_account_crontab(c.crontab, false);
		else
			set_account_crontab(c.crontab);

		const call_period enabled_at = time_call([] { set_crontab_ok(enable); });
		std::optional<std::string> enabled = account_crontab();
		ASSERT_TRUE(enabled);
		ASSERT_EQ(enabled->compare(0, c.kept.size(), c.kept), 0) << *enabled;
		EXPECT_TRUE(is_schedule_line_for(enabled->substr(c.kept.size()), enabled_at));

		const spool_stamp installed = account_spool_stamp();
		set_crontab_ok(enable);
		EXPECT_EQ(account_crontab(), enabled) << "a second enable changed the crontab";
		EXPECT_TRUE(account_spool_stamp() == installed)
			<< "a second enable installed again";

		set_crontab_ok(disable);
		EXPECT_EQ(account_crontab(), c.kept);
		remove_account_crontab();
	}
}

TEST_F(CrontabProgram, DisableRemovesWholeMarkerLinesOnly)
{
	struct removal {
		const char *name;
		std::string crontab;
		std::string kept;
	};
	const std::string after_line = "15 4 * * * /usr/bin/true after\n";
	const std::string marker = "# ZOV FOTA";
	const removal cases[] = {
		{ "marker past character 253 of a 300-character line",
		  line_of(300, "0 3 * * * /usr/bin/echo ", " " + marker + " old") + after_line,
		  after_line },
		{ "marker across character 253",
		  line_of(300, "0 3 * * * /usr/bin/echo " + std::string(224, 'y') + " " + marker) +
			  after_line,
		  after_line },
		{ "marker early in a 300-character line",
		  line_of(300, "0 3 * * * /usr/bin/true " + marker + " ") + after_line,
		  after_line },
		{ "every line with the marker, in any place",
		  schedule_line(1, 2, 3) + user_lines + "# ZOV FOTA was here\n" + after_line +
			  "5 5 * * * /usr/bin/true # ZOV FOTA too\n",
		  user_lines + after_line },
		{ "near misses stay", "# ZOV  FOTA\n#ZOV FOTA\n# zov fota\n# ZOV FOT\n",
		  "# ZOV  FOTA\n#ZOV FOTA\n# zov fota\n# ZOV FOT\n" },
	};
	for (const removal &c : cases) {
		SCOPED_TRACE(c.name);
		set_account_crontab(c.crontab);
		const spool_stamp installed = account_spool_stamp();
		set_crontab_ok(disable);
		EXPECT_EQ(account_crontab(), c.kept);
		// Without a marker line nothing is installed.
		EXPECT_EQ(account_spool_stamp() == installed, c.kept == c.crontab);
		remove_account_crontab();
	}
}

TEST_F(CrontabProgram, EnableWithoutCrontabInstallsOnlyTheScheduleLine)
{
	const call_period enabled_at = time_call([] { set_crontab_ok(enable); });
	std::optional<std::string> installed = account_crontab();
	ASSERT_TRUE(installed);
	EXPECT_TRUE(is_schedule_line_for(*installed, enabled_at));
	const std::vector<std::string> spool = spool_entries();
	EXPECT_EQ(std::count(spool.begin(), spool.end(), "root"), 0) << "root's crontab was edited";
}

TEST_F(CrontabProgram, DisableWithoutCrontabInstallsNothing)
{
	set_crontab_ok(disable);
	EXPECT_EQ(account_crontab(), std::nullopt);
}

TEST_F(CrontabProgram, WithoutABooleanEnableFailsAndChangesNothing)
{
	set_account_crontab(user_lines);
	const spool_stamp installed = account_spool_stamp();
	for (const char *message :
	     { "{}", "{\"enable\":\"yes\"}", "{\"enable\":1}", "{\"other\":true}" }) {
		run_result called = call_plugin("set_crontab", message);
		EXPECT_EQ(called.exit_code, 9) << message;
		EXPECT_EQ(called.err, "") << message;
	}
	EXPECT_EQ(account_crontab(), user_lines);
	EXPECT_TRUE(account_spool_stamp() == installed);
}

// One of the sandbox's tmpfs (/tmp, the spool) with room bytes left, as on
// a device whose storage has filled up: limited to a little more than it
// holds, the rest taken by a file of its own. The size it had is back
// afterwards.
class nearly_full_tmpfs {
public:
	nearly_full_tmpfs(const std::string &mount_point, size_t room)
	    : mount_point_(mount_point), filler_path_(mount_point + "/filler")
	{
		// TMPFS_MAGIC, as <linux/magic.h> has it.
		constexpr unsigned long tmpfs_magic = 0x01021994;
		struct statfs space;
		if (statfs(mount_point_.c_str(), &space) != 0 ||
		    static_cast<unsigned long>(space.f_type) != tmpfs_magic) {
			ADD_FAILURE() << mount_point_ << " is no tmpfs";
			return;
		}
		const unsigned long long block = static_cast<unsigned long long>(space.f_bsize);
		original_size_ = space.f_blocks * block;
		const unsigned long long used = (space.f_blocks - space.f_bfree) * block;
		if (!resize(used + 1024 * 1024))
			return;
		filler_.reset(
			open(filler_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
		const std::string chunk(65536, 'f');
		off_t filled = 0;
		ssize_t written;
		while ((written = write(filler_.get(), chunk.data(), chunk.size())) > 0)
			filled += written;
		if (written == 0 || errno != ENOSPC || filled < static_cast<off_t>(room) ||
		    ftruncate(filler_.get(), filled - static_cast<off_t>(room)) != 0)
			ADD_FAILURE() << "cannot fill " << mount_point_ << ": " << strerror(errno);
		else
			ready_ = true;
	}
	~nearly_full_tmpfs()
	{
		filler_.reset();
		unlink(filler_path_.c_str());
		if (original_size_ != 0)
			resize(original_size_);
	}

	bool ready() const { return ready_; }

private:
	bool resize(unsigned long long bytes) const
	{
		const std::string size = "size=" + std::to_string(bytes);
		if (mount("none", mount_point_.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0)
			return true;
		ADD_FAILURE() << "cannot remount " << mount_point_ << " with " << size << ": "
			      << strerror(errno);
		return false;
	}

	std::string mount_point_;
	// Not named like the plug-in's temporary files, which the sandbox counts.
	std::string filler_path_;
	unsigned long long original_size_ = 0;
	unique_fd filler_;
	bool ready_ = false;
};

// A write that /tmp cuts short must not install the crontab it cut: the
// call fails, the crontab stays as it was and the temporary file goes.
TEST_F(CrontabProgram, FullTmpInstallsNothing)
{
	// Some 12 KB, of which /tmp takes the first 4 KB.
	std::string many_lines = user_lines;
	for (int job = 0; job < 40; ++job)
		many_lines +=
			line_of(250, "0 3 * * * /usr/bin/logger job " + std::to_string(job) + " ");
	for (const auto &[crontab, message] :
	     { std::pair { many_lines, enable },
	       std::pair { many_lines + schedule_line(1, 2, 3), disable } }) {
		SCOPED_TRACE(message);
		set_account_crontab(crontab);
		const spool_stamp installed = account_spool_stamp();
		run_result called;
		{
			nearly_full_tmpfs tmp("/tmp", 4096);
			ASSERT_TRUE(tmp.ready());
			called = call_plugin("set_crontab", message);
			EXPECT_EQ(temporary_crontabs(), std::vector<std::string> {});
		}
		EXPECT_EQ(called.exit_code, 9);
		EXPECT_EQ(called.err,
			  std::string("Failed to write temp file: ") + strerror(ENOSPC) + "\n");
		// Not printed when it differs: it is long.
		EXPECT_TRUE(account_crontab() == crontab) << "the crontab changed";
		EXPECT_TRUE(account_spool_stamp() == installed) << "the crontab was installed";
		remove_account_crontab();
	}
}

// Listings that end as "no crontab" does (exit 1, nothing on standard
// output) but for another reason, which only the program's standard error
// tells: nothing is installed either way and the call fails with that text.
TEST_F(CrontabProgram, ListingThatFailsChangesNothing)
{
	// Without these the program's root (busybox is setuid root) could read
	// any file, as on a device whose host runs with fewer capabilities.
	const std::vector<std::string> without_dac_override = { "setpriv", "--bounding-set",
								"-dac_override,-dac_read_search" };
	struct failing_listing {
		const char *name;
		bool busybox;
		void (*set_up)();
		void (*undo)();
		std::vector<std::string> wrapper;
		std::string message;
	};
	const failing_listing cases[] = {
		{ "spool file unreadable", false, [] { chmod(spool_file, 0); },
		  [] { chmod(spool_file, 0600); }, without_dac_override,
		  "crontabs/zov_fota/: fopen: Permission denied" },
		{ "spool file unreadable", true, [] { chmod(spool_file, 0); },
		  [] { chmod(spool_file, 0600); }, without_dac_override,
		  "crontab: can't open 'zov_fota': Permission denied" },
		{ "account in cron.deny",
		  false,
		  [] { write_file("/etc/cron.deny", "zov_fota\n"); },
		  [] { unlink("/etc/cron.deny"); },
		  {},
		  "You (zov_fota) are not allowed to use this program (crontab)" },
		{ "busybox without its setuid bit",
		  true,
		  [] { chmod("/usr/bin/crontab", 0755); },
		  [] { chmod("/usr/bin/crontab", 04755); },
		  {},
		  "crontab: must be suid to work properly" },
	};
	for (const failing_listing &c : cases) {
		if (c.busybox != is_busybox())
			continue;
		SCOPED_TRACE(c.name);
		set_account_crontab(user_lines);
		const spool_stamp installed = account_spool_stamp();
		c.set_up();
		for (const char *message : { enable, disable }) {
			std::vector<std::string> command = c.wrapper;
			for (const std::string &word : call_command("set_crontab", message))
				command.push_back(word);
			run_result called = run(command);
			EXPECT_EQ(called.exit_code, 9) << message;
			EXPECT_EQ(called.err, "Failed to list crontab: " + c.message + "\n")
				<< message;
		}
		c.undo();
		EXPECT_TRUE(account_spool_stamp() == installed)
			<< "the crontab was installed again";
		EXPECT_EQ(account_crontab(), user_lines);
		remove_account_crontab();
	}
}

// What a device's developer would type: one host session.
TEST_F(CrontabProgram, ScriptSessionKeepsTheOtherLines)
{
	set_account_crontab(user_lines);
	const char script[] = "/tmp/set_crontab.script";
	write_file(script, "call zov_fota set_crontab '{\"enable\":true}'\n"
			   "call zov_fota set_crontab '{\"enable\":true}'\n"
			   "call zov_fota set_crontab '{\"enable\":false}'\n");
	run_result session =
		run(plugin_session_command(ZOV_FOTA_PATH, ZOV_FOTA_RECORD, { "script", script }));
	unlink(script);
	EXPECT_EQ(session.exit_code, 0) << session.err;
	EXPECT_EQ(session.out, "");
	EXPECT_EQ(session.err, "");
	EXPECT_EQ(account_crontab(), user_lines);
}

// What the host was started with changes nothing: Debian's crontab lists
// its own header under CRONTAB_NOHEADER=N, which installed back would pile
// up as the account's lines, and under umask 777 the temporary crontab
// would be unreadable to the program.
TEST_F(CrontabProgram, HostsEnvironmentAndUmaskChangeNothing)
{
	struct host_case {
		const char *name;
		std::vector<std::string> environment;
		std::vector<std::string> wrapper;
	};
	const host_case cases[] = {
		{ "CRONTAB_NOHEADER=N", { "CRONTAB_NOHEADER=N" }, {} },
		{ "umask 777", {}, { "sh", "-c", "umask 777 && exec \"$@\"", "sh" } },
	};
	for (const host_case &c : cases) {
		SCOPED_TRACE(c.name);
		set_account_crontab(other_line);
		for (int round = 0; round < 2; ++round) {
			for (const char *message : { enable, disable }) {
				std::vector<std::string> command = c.wrapper;
				for (const std::string &word : call_command("set_crontab", message))
					command.push_back(word);
				run_result called = run(command, { c.environment, std::nullopt });
				EXPECT_EQ(called.exit_code, 0) << message << ": " << called.err;
				EXPECT_EQ(called.err, "") << message;
			}
			EXPECT_EQ(account_crontab(), other_line);
		}
		remove_account_crontab();
	}
}

// The spool read-only for the object's time.
class read_only_spool {
public:
	read_only_spool()
	{
		ready_ = mount("none", spool_mount, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
		if (!ready_)
			ADD_FAILURE()
				<< "cannot remount " << spool_mount << ": " << strerror(errno);
	}
	~read_only_spool()
	{
		if (ready_)
			mount("none", spool_mount, nullptr, MS_REMOUNT, nullptr);
	}
	read_only_spool(const read_only_spool &) = delete;
	read_only_spool &operator=(const read_only_spool &) = delete;

	bool ready() const { return ready_; }

	static constexpr const char *spool_mount = "/var/spool/cron";

private:
	bool ready_ = false;
};

// A spool that cannot take the new crontab. busybox's crontab then says 0
// although it stored a cut copy, or an empty one, or nothing: the listing
// after the install shows it, and the first listing's lines go back.
// Debian's refuses. Either way the call fails and the lines are there.
TEST_F(CrontabProgram, SpoolThatCannotTakeTheCrontab)
{
	std::string many_lines;
	for (int job = 1; job <= 300; ++job)
		many_lines += "0 1 * * * /usr/bin/logger job number " + std::to_string(job) + "\n";
	const std::string differs = "Failed to apply new crontab: the installed crontab differs\n";
	const std::string refused = "Failed to apply new crontab\n";
	const std::string no_space = "crontab: write error: No space left on device\n";
	const std::string read_only =
		"crontab: can't create /var/spool/cron/crontabs/zov_fota.new\n"
		"crontab: can't append to /var/spool/cron/crontabs/cron.update\n";
	struct spool_case {
		const char *name;
		// Bytes left; none for a read-only spool.
		std::optional<size_t> room;
		std::string busybox_err;
	};
	const spool_case cases[] = {
		{ "full", 0, no_space + differs },
		{ "8 KB left", 8192, no_space + differs },
		{ "read-only", std::nullopt, read_only + differs + read_only },
	};
	for (const spool_case &c : cases) {
		for (const auto &[crontab, message] :
		     { std::pair { many_lines, enable },
		       std::pair { many_lines + schedule_line(1, 2, 3), disable } }) {
			SCOPED_TRACE(std::string(c.name) + ", " + message);
			set_account_crontab(crontab);
			run_result called;
			{
				std::optional<nearly_full_tmpfs> full;
				std::optional<read_only_spool> unwritable;
				if (c.room)
					ASSERT_TRUE(
						full.emplace(read_only_spool::spool_mount, *c.room)
							.ready());
				else
					ASSERT_TRUE(unwritable.emplace().ready());
				called = call_plugin("set_crontab", message);
			}
			EXPECT_EQ(called.exit_code, 9);
			if (is_busybox())
				EXPECT_EQ(called.err, c.busybox_err);
			else
				EXPECT_EQ(called.err.substr(
						  called.err.size() -
						  std::min(called.err.size(), refused.size())),
					  refused)
					<< called.err;
			// Not printed when it differs: it is long.
			EXPECT_TRUE(account_crontab() == crontab) << "the account's lines are gone";
			EXPECT_EQ(temporary_crontabs(), std::vector<std::string> {});
			remove_account_crontab();
		}
	}
}

// How the stand-in behaves (see crontab-standin.sh): what "-l" prints and
// how it ends, what an install prints, keeps and how it ends. Each *_ends
// and install_stores is a word per call of its kind in turn, the last word
// for every later call.
struct standin_script {
	// Without a crontab "-l" prints no_crontab_err and exits with 1.
	std::optional<std::string> listing = "";
	std::string list_err = "";
	std::string list_ends = "0";
	std::string install_err = "";
	std::string install_ends = "0";
	std::string install_stores = "whole";
	std::string no_crontab_err = "";
};

// One call of the stand-in as its log shows it.
struct standin_call {
	std::string kind;
	std::string file;
	pid_t pid, parent, group;
};

// The stand-in records each call in a log and fails as the test asks. It
// gets the environment the plug-in gives it, so it reads what to do from
// files in a folder of the account's.
class StandinCrontab : public testing::Test {
protected:
	void SetUp() override
	{
		REQUIRE_SANDBOX("program", true);
		ASSERT_EQ(mkdir(dir_, 0755), 0) << strerror(errno);
		ASSERT_EQ(chown(dir_, account_uid, account_gid), 0);
		configure({});
	}
	void TearDown() override
	{
		// Outside the sandbox this would be the machine's own /tmp.
		if (!IsSkipped())
			std::filesystem::remove_all(dir_);
	}

	static std::string file(const char *name) { return std::string(dir_) + "/" + name; }

	// Sets the stand-in up for the next calls, with a fresh log.
	void configure(const standin_script &script) const
	{
		write_file(file("config"), "LIST_ENDS='" + script.list_ends + "'\nINSTALL_ENDS='" +
						   script.install_ends + "'\nINSTALL_STORES='" +
						   script.install_stores + "'\n");
		if (script.listing)
			write_file(file("crontab"), *script.listing);
		else
			unlink(file("crontab").c_str());
		write_file(file("list.err"), script.list_err);
		write_file(file("install.err"), script.install_err);
		write_file(file("no-crontab.err"), script.no_crontab_err);
		for (const char *written : { "log", "installed", "environ", "signals" })
			unlink(file(written).c_str());
	}

	std::vector<standin_call> calls() const
	{
		std::vector<standin_call> seen;
		std::istringstream log(read_file(file("log")));
		for (std::string line; std::getline(log, line);) {
			std::istringstream words(line);
			standin_call call = {};
			words >> call.kind;
			if (call.kind == "install")
				words >> call.file;
			words >> call.pid >> call.parent >> call.group;
			seen.push_back(call);
		}
		return seen;
	}

	// The kinds of the stand-in's calls in turn.
	std::vector<std::string> call_kinds() const
	{
		std::vector<std::string> kinds;
		for (const standin_call &call : calls())
			kinds.push_back(call.kind);
		return kinds;
	}

	// The install calls the stand-in saw, each with the file it was given.
	std::vector<std::string> installs() const
	{
		std::vector<std::string> paths;
		for (const standin_call &call : calls())
			if (call.kind == "install")
				paths.push_back(call.file);
		return paths;
	}

	// Waits up to 10 s for the stand-in's call of that kind to be logged.
	std::optional<standin_call> wait_for_call(const std::string &kind) const
	{
		for (int tries = 0; tries < 1000; ++tries) {
			for (const standin_call &call : calls())
				if (call.kind == kind)
					return call;
			usleep(10000);
		}
		return std::nullopt;
	}

	static constexpr const char *dir_ = "/tmp/standin";
};

TEST_F(StandinCrontab, UntrustedListingInstallsNothing)
{
	struct listing_case {
		const char *name;
		standin_script script;
		std::string err;
	};
	const std::string long_message(2000, 'm');
	const char control_bytes[] = "\0\0crontab:\x1b[1m bad\tspool\x7f\r\n";
	const listing_case cases[] = {
		{ "exit 1, silent", { "", "", "1" }, "Failed to list crontab: exit code 1\n" },
		{ "exit 1 with a message",
		  { "", "crontab: cannot read the spool\n", "1" },
		  "Failed to list crontab: crontab: cannot read the spool\n" },
		{ "several lines: the first that says something",
		  { "", "\ncrontab: first\nsecond\n", "1" },
		  "Failed to list crontab: crontab: first\n" },
		{ "a message without newline",
		  { "", "crontab: cut short", "1" },
		  "Failed to list crontab: crontab: cut short\n" },
		{ "a message ending in CR LF",
		  { "", "crontab: dos\r\n", "1" },
		  "Failed to list crontab: crontab: dos\n" },
		{ "NUL and control bytes shown, a tab kept",
		  { "", std::string(control_bytes, sizeof control_bytes - 1), "1" },
		  "Failed to list crontab: ??crontab:?[1m bad\tspool?\n" },
		{ "a long message, kept to its first 1024 bytes",
		  { "", long_message, "1" },
		  "Failed to list crontab: " + long_message.substr(0, 1024) + "\n" },
		{ "no crontab for another user",
		  { "", "no crontab for root\n", "1" },
		  "Failed to list crontab: no crontab for root\n" },
		{ "no crontab, without its newline",
		  { "", "no crontab for zov_fota", "1" },
		  "Failed to list crontab: no crontab for zov_fota\n" },
		{ "no crontab and more",
		  { "", "no crontab for zov_fota\nsee crontab(1)\n", "1" },
		  "Failed to list crontab: no crontab for zov_fota\n" },
		{ "no crontab after output",
		  { other_line, "no crontab for zov_fota\n", "1" },
		  "Failed to list crontab: no crontab for zov_fota\n" },
		{ "no crontab, exit 2",
		  { "", "no crontab for zov_fota\n", "2" },
		  "Failed to list crontab: no crontab for zov_fota\n" },
		{ "busybox's text with another reason",
		  { "", "crontab: can't open 'zov_fota': Permission denied\n", "1" },
		  "Failed to list crontab: crontab: can't open 'zov_fota': Permission denied\n" },
		{ "exit 2, silent", { "", "", "2" }, "Failed to list crontab: exit code 2\n" },
		{ "exit 126, silent",
		  { "", "", "126" },
		  "Failed to list crontab: exit code 126\n" },
		{ "exit 1 after output",
		  { other_line, "", "1" },
		  "Failed to list crontab: exit code 1\n" },
		{ "another exit code",
		  { other_line, "", "3" },
		  "Failed to list crontab: exit code 3\n" },
		{ "killed by a signal",
		  { other_line, "", "signal" },
		  "Failed to list crontab: signal 15\n" },
		{ "marker listed, then exit 3",
		  { marked_crontab, "", "3" },
		  "Failed to list crontab: exit code 3\n" },
	};
	for (const listing_case &c : cases) {
		for (const char *message : { enable, disable }) {
			SCOPED_TRACE(std::string(c.name) + ", " + message);
			configure(c.script);
			run_result called = call_plugin("set_crontab", message);
			EXPECT_EQ(called.exit_code, 9);
			EXPECT_EQ(called.err, c.err);
			EXPECT_EQ(installs(), std::vector<std::string> {});
		}
	}
}

// Exit 1, no output, and exactly Debian's (and cronie's) or busybox's text.
TEST_F(StandinCrontab, NoCrontabYet)
{
	for (const char *no_crontab :
	     { "no crontab for zov_fota\n",
	       "crontab: can't open 'zov_fota': No such file or directory\n" }) {
		SCOPED_TRACE(no_crontab);
		standin_script script;
		script.listing = std::nullopt;
		script.no_crontab_err = no_crontab;
		configure(script);
		run_result called = call_plugin("set_crontab", disable);
		EXPECT_EQ(called.exit_code, 0) << called.err;
		EXPECT_EQ(installs(), std::vector<std::string> {});

		const call_period enabled_at =
			time_call([&] { called = call_plugin("set_crontab", enable); });
		EXPECT_EQ(called.exit_code, 0) << called.err;
		EXPECT_EQ(called.err, "");
		ASSERT_EQ(installs().size(), 1u);
		EXPECT_TRUE(is_schedule_line_for(read_file(file("installed")), enabled_at));
	}
}

// The crontab program runs once to list, and only to install a changed
// crontab once more, then to list it again.
TEST_F(StandinCrontab, ListsOnceInstallsOnlyAChange)
{
	struct calls_case {
		std::string listing;
		const char *message;
		std::vector<std::string> calls;
	};
	const std::vector<std::string> listed = { "list" };
	const std::vector<std::string> changed = { "list", "install", "list" };
	const calls_case cases[] = {
		{ other_line, enable, changed },
		{ marked_crontab, enable, listed },
		{ marked_crontab, disable, changed },
		{ other_line, disable, listed },
	};
	for (const calls_case &c : cases) {
		SCOPED_TRACE(c.listing + c.message);
		configure({ c.listing });
		run_result called = call_plugin("set_crontab", c.message);
		EXPECT_EQ(called.exit_code, 0) << called.err;
		EXPECT_EQ(call_kinds(), c.calls);
	}
}

// The program gets an environment of the plug-in's making, whatever the
// host was started with: the listing also CRONTAB_NOHEADER=N.
TEST_F(StandinCrontab, ProgramGetsAnEnvironmentOfItsOwn)
{
	configure({ other_line });
	// The host's own PATH still finds the emulator of a cross build.
	const std::string path = std::string("PATH=/tmp/bin:") + getenv("PATH");
	run_result called = call_plugin("set_crontab", enable,
					{ { "FOTA_HOST_VARIABLE=1", "HOME=/tmp",
					    "CRONTAB_NOHEADER=Y", "LC_ALL=de_DE.UTF-8", path },
					  std::nullopt });
	EXPECT_EQ(called.exit_code, 0) << called.err;
	const std::string own = "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nHOME=/nonexistent\n"
				"LOGNAME=zov_fota\nUSER=zov_fota\nSHELL=/bin/sh\nLC_ALL=C\n\n";
	const std::string listing = "list\nCRONTAB_NOHEADER=N\n" + own;
	EXPECT_EQ(read_file(file("environ")), listing + "install\n" + own + listing);
}

// An install that exits with 0 but did not store what it was given, as
// busybox's crontab on a full or read-only spool: the call fails and the
// first listing's lines go back, checked by a listing too.
TEST_F(StandinCrontab, InstallThatStoresSomethingElse)
{
	struct storing_case {
		const char *name;
		std::string install_stores;
		std::string list_ends;
		std::string err;
		std::vector<std::string> calls;
	};
	const std::string differs = "Failed to apply new crontab: the installed crontab differs\n";
	const std::vector<std::string> restored = { "list", "install", "list", "install", "list" };
	const storing_case cases[] = {
		{ "a cut copy", "cut whole", "0", differs, restored },
		{ "nothing", "nothing", "0", differs, restored },
		{ "a cut copy, restored cut too", "cut", "0",
		  differs + "Failed to restore crontab\n", restored },
		{ "what the listing after it cannot show", "whole", "0 2 0",
		  "Failed to list crontab: exit code 2\n", restored },
		{ "neither it nor the restore shown", "whole", "0 2",
		  "Failed to list crontab: exit code 2\nFailed to list crontab: exit code 2\n"
		  "Failed to restore crontab\n",
		  restored },
	};
	for (const storing_case &c : cases) {
		for (const auto &[crontab, message] :
		     { std::pair { other_line, enable }, std::pair { marked_crontab, disable } }) {
			SCOPED_TRACE(std::string(c.name) + ", " + message);
			standin_script script = { crontab };
			script.install_stores = c.install_stores;
			script.list_ends = c.list_ends;
			configure(script);
			run_result called = call_plugin("set_crontab", message);
			EXPECT_EQ(called.exit_code, 9);
			EXPECT_EQ(called.err, c.err);
			EXPECT_EQ(call_kinds(), c.calls);
			// The restore hands over the first listing's bytes.
			EXPECT_EQ(read_file(file("installed")), crontab);
			EXPECT_EQ(temporary_crontabs(), std::vector<std::string> {});
		}
	}
}

// However fast a broken program lists, the child keeps only the bound: the
// host's peak memory, with the child's and the program's that it reaped,
// stays far from what a listing without a bound takes before the time
// limit (built short here: some 1 GB in 2 s).
TEST_F(StandinCrontab, ListingWithoutEndStaysWithinItsBound)
{
	for (const char *message : { enable, disable }) {
		SCOPED_TRACE(message);
		configure({ message == enable ? other_line : marked_crontab, "", "endless" });
		// The host in a process of its own, whose reaped children are the
		// host and what it reaped.
		child_process measuring;
		ASSERT_TRUE(measuring.start(
			[message] {
				const process_result called = run_process(call_command(
					"set_crontab", message, ZOV_FOTA_SHORT_LIMIT_PATH));
				struct rusage usage;
				getrusage(RUSAGE_CHILDREN, &usage);
				printf("%d %ld\n%s", called.exit_code, usage.ru_maxrss,
				       called.err.c_str());
				fflush(stdout);
				return 0;
			},
			input_kind::none));
		const process_result measured = measuring.finish();
		int exit_code = -1;
		long peak_kib = -1;
		ASSERT_EQ(sscanf(measured.out.c_str(), "%d %ld", &exit_code, &peak_kib), 2)
			<< measured.out;
		EXPECT_EQ(exit_code, 9);
		EXPECT_EQ(measured.out.substr(measured.out.find('\n') + 1),
			  "Failed to list crontab: larger than 8388608 bytes\n");
		EXPECT_LT(peak_kib, 40 * 1024) << "KiB at the peak";
		EXPECT_EQ(installs(), std::vector<std::string> {});
		const std::optional<standin_call> listing = wait_for_call("list");
		ASSERT_TRUE(listing);
		EXPECT_EQ(live_processes_of_group(listing->group), std::vector<pid_t> {});
	}
}

TEST_F(StandinCrontab, InstallFailureRemovesTheTemporaryFile)
{
	for (const auto &[listing, message] :
	     { std::pair { other_line, enable }, std::pair { marked_crontab, disable } }) {
		SCOPED_TRACE(message);
		standin_script script = { listing };
		script.install_err = "crontab: refused\n";
		script.install_ends = "1";
		script.install_stores = "nothing";
		configure(script);
		run_result called = call_plugin("set_crontab", message);
		EXPECT_EQ(called.exit_code, 9);
		// The program's own words first: they are the user's clue.
		EXPECT_EQ(called.err, "crontab: refused\nFailed to apply new crontab\n");
		std::vector<std::string> paths = installs();
		ASSERT_EQ(paths.size(), 1u);
		EXPECT_EQ(paths[0].rfind("/tmp/crontab_", 0), 0u) << paths[0];
		EXPECT_NE(access(paths[0].c_str(), F_OK), 0) << paths[0] << " is still there";
	}
}

TEST_F(StandinCrontab, ListingThatCannotStart)
{
	// The account may own one process, the child itself: it cannot fork
	// the crontab program.
	for (const char *message : { enable, disable }) {
		SCOPED_TRACE(message);
		configure({});
		run_options options;
		options.process_limit = 1;
		run_result called = call_plugin("set_crontab", message, options);
		EXPECT_EQ(called.exit_code, 9);
		EXPECT_EQ(called.err, std::string("Failed to execute crontab command: ") +
					      strerror(EAGAIN) + "\n");
		EXPECT_EQ(calls().size(), 0u);
	}
}

// A host whose child would keep privilege after its switch: the child ends
// before the program runs.
TEST_F(StandinCrontab, HostThatKeepsPrivilege)
{
	for (const privileged_host &host : hosts_keeping_privilege()) {
		for (const char *message : { enable, disable }) {
			SCOPED_TRACE(std::string(host.name) + ", " + message);
			configure({ message == enable ? other_line : marked_crontab });
			std::vector<std::string> command = host.wrapper;
			for (const std::string &word : call_command("set_crontab", message))
				command.push_back(word);
			run_result called = run(command);
			EXPECT_EQ(called.exit_code, 9);
			EXPECT_EQ(called.err, "");
			EXPECT_EQ(calls().size(), 0u) << "the crontab program ran";
		}
	}
}

// What the host ignores, perhaps inherited from whatever started it, does
// not reach the crontab program, listing, installing or listing again.
TEST_F(StandinCrontab, ProgramStartsWithEverySignalAtItsDefault)
{
	configure({ other_line });
	run_result called = run_ignoring({ SIGHUP, SIGQUIT }, call_command("set_crontab", enable));
	EXPECT_EQ(called.exit_code, 0) << called.err;
	EXPECT_EQ(installs().size(), 1u);
	const std::string none = "0000000000000000";
	const std::string clean = "SigBlk: " + none + "\nSigIgn: " + none + "\n";
	EXPECT_EQ(read_file(file("signals")), clean + clean + clean);
}

// As a service manager or an operator would stop it: the temporary crontab
// goes with the child, and the program it was installing with it.
TEST_F(StandinCrontab, SigtermToTheChildWhileInstalling)
{
	standin_script script = { other_line };
	script.install_ends = "hang";
	configure(script);
	child_process host;
	ASSERT_TRUE(host.start(call_command("set_crontab", enable), input_kind::none));
	const std::optional<standin_call> installing = wait_for_call("install");
	ASSERT_TRUE(installing) << "the stand-in was not asked to install";
	EXPECT_EQ(access(installing->file.c_str(), F_OK), 0)
		<< "no temporary file while installing";
	// The stand-in's parent is the child, which leads its group.
	EXPECT_EQ(installing->parent, installing->group);
	kill(installing->parent, SIGTERM);
	const process_result called = host.finish();
	EXPECT_EQ(called.exit_code, 9);
	EXPECT_EQ(called.err, "");
	EXPECT_EQ(temporary_crontabs(), std::vector<std::string> {});
	EXPECT_EQ(live_processes_of_group(installing->group), std::vector<pid_t> {});
}

// The parent of a process, from its status.
pid_t parent_of(pid_t pid)
{
	std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
	for (std::string line; std::getline(status, line);)
		if (line.rfind("PPid:", 0) == 0)
			return static_cast<pid_t>(atoi(line.c_str() + 5));
	return -1;
}

// A host killed while its child waits on the crontab program: the child
// goes with it rather than run on unwatched. (The program, setgid or
// setuid on a device, is left to finish.)
TEST_F(StandinCrontab, ChildEndsWithAKilledHost)
{
	configure({ other_line, "", "hang" });
	child_process host;
	ASSERT_TRUE(host.start(call_command("set_crontab", enable), input_kind::none));
	const std::optional<standin_call> listing = wait_for_call("list");
	ASSERT_TRUE(listing) << "the stand-in was not asked to list";
	const pid_t child = listing->parent;
	const pid_t host_pid = parent_of(child);
	ASSERT_GT(host_pid, 0);
	kill(host_pid, SIGKILL);
	// Waits a second, for the stand-in, which stays.
	const std::vector<pid_t> left = live_processes_of_group(listing->group);
	EXPECT_EQ(std::count(left.begin(), left.end(), child), 0) << "the child outlived its host";
	kill(-listing->group, SIGKILL);
	host.finish();
}

// A crontab program that never ends: the call fails after the time limit
// (built short for the test) and not before, leaving neither a process nor
// a temporary file, and the host serves the next call.
TEST_F(StandinCrontab, ProgramThatNeverEnds)
{
	struct hang_case {
		const char *name;
		standin_script script;
		const char *hung_call;
	};
	standin_script hung_install = { other_line };
	hung_install.install_ends = "hang";
	const hang_case cases[] = {
		{ "listing", { other_line, "", "hang" }, "list" },
		{ "installing", hung_install, "install" },
	};
	const char session[] = "/tmp/hang.script";
	write_file(session, "call zov_fota set_crontab '{\"enable\":true}'\n"
			    "call zov_fota get_process\n");
	for (const hang_case &c : cases) {
		SCOPED_TRACE(c.name);
		configure(c.script);
		const auto from = std::chrono::steady_clock::now();
		run_result called = run(plugin_session_command(
			ZOV_FOTA_SHORT_LIMIT_PATH, ZOV_FOTA_RECORD, { "script", session }));
		const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
					  std::chrono::steady_clock::now() - from)
					  .count();
		EXPECT_GE(took, short_time_limit * 1000);
		EXPECT_LT(took, (short_time_limit + 20) * 1000);
		EXPECT_EQ(called.err, "Child process still running after " +
					      std::to_string(short_time_limit) +
					      " s: killed\n"
					      "Command failed: ubus call zov_fota set_crontab "
					      "{\"enable\":true} (Unknown error)\n");
		EXPECT_EQ(called.out, "{\n\t\"percents\": 0,\n\t\"process\": \"\"\n}\n");
		EXPECT_EQ(called.exit_code, 0);
		EXPECT_EQ(temporary_crontabs(), std::vector<std::string> {});
		const std::optional<standin_call> hung = wait_for_call(c.hung_call);
		ASSERT_TRUE(hung);
		EXPECT_EQ(live_processes_of_group(hung->group), std::vector<pid_t> {});
	}
	unlink(session);
}

TEST(MissingCrontab, EnableAndDisableFailWithNothingInstalled)
{
	REQUIRE_SANDBOX("none", true);
	for (const char *message : { enable, disable }) {
		run_result called = call_plugin("set_crontab", message);
		EXPECT_EQ(called.exit_code, 9) << message;
		EXPECT_EQ(called.err, std::string("Failed to execute crontab command: ") +
					      strerror(ENOENT) + "\n")
			<< message;
	}
	EXPECT_EQ(spool_entries(), std::vector<std::string> {});
}

TEST(MissingAccount, SetCrontabEditsTheHostsOwnCrontab)
{
	REQUIRE_SANDBOX("debian", false);
	const call_period enabled_at = time_call([] { set_crontab_ok(enable); });
	run_result listed = run({ "/usr/bin/crontab", "-l" });
	EXPECT_EQ(listed.exit_code, 0);
	EXPECT_TRUE(is_schedule_line_for(listed.out, enabled_at));
	set_crontab_ok(disable);
	EXPECT_EQ(run({ "/usr/bin/crontab", "-l" }).out, "");
	run({ "/usr/bin/crontab", "-r" });
}

}  // namespace
