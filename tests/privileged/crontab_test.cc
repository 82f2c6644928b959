// set_crontab through the real plug-in and plugin-host, against Debian's and
// busybox's crontab programs, a stand-in that fails on demand, and none.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox_support.h"

using namespace sandbox;

namespace {

const char enable[] = "{\"enable\":true}";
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
class CrontabProgram : public testing::Test {
protected:
	void SetUp() override
	{
		REQUIRE_SANDBOX(nullptr, true);
		kind_ = getenv("FOTA_SANDBOX_CRONTAB");
		if (kind_ != "debian" && kind_ != "busybox")
			GTEST_SKIP() << "needs Debian's or busybox's crontab";
		remove_account_crontab();
	}
	void TearDown() override { remove_account_crontab(); }

	bool is_busybox() const { return kind_ == "busybox"; }

	std::string kind_;
};

TEST_F(CrontabProgram, EnableTwiceThenDisableKeepsTheOtherLines)
{
	struct round_trip {
		const char *name;
		std::string crontab;
		// What remains of it after disable.
		std::string kept;
		bool busybox_only;
	};
	const std::string no_final_newline = "0 3 * * * /usr/bin/true\n15 4 * * * /usr/bin/logger last";
	const round_trip cases[] = {
		{ "kinds of user line", user_lines, user_lines, false },
		{ "empty crontab", "", "", false },
		{ "no newline after the last line (busybox only: Debian refuses it)",
		  no_final_newline, no_final_newline + "\n", true },
	};
	for (const round_trip &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.busybox_only && !is_busybox())
			continue;
		set_account_crontab(c.crontab);

		const call_period enabled_at = time_call([] { set_crontab_ok(enable); });
		std::optional<std::string> enabled = account_crontab();
		ASSERT_TRUE(enabled);
		ASSERT_EQ(enabled->compare(0, c.kept.size(), c.kept), 0) << *enabled;
		EXPECT_TRUE(is_schedule_line_for(enabled->substr(c.kept.size()), enabled_at));

		const spool_stamp installed = account_spool_stamp();
		set_crontab_ok(enable);
		EXPECT_EQ(account_crontab(), enabled) << "a second enable changed the crontab";
		EXPECT_TRUE(account_spool_stamp() == installed) << "a second enable installed again";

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
		  line_of(300, "0 3 * * * /usr/bin/echo ", " " + marker + " old") + after_line, after_line },
		{ "marker across character 253",
		  line_of(300, "0 3 * * * /usr/bin/echo " + std::string(224, 'y') + " " + marker) +
			  after_line,
		  after_line },
		{ "marker early in a 300-character line",
		  line_of(300, "0 3 * * * /usr/bin/true " + marker + " ") + after_line, after_line },
		{ "every line with the marker, in any place",
		  schedule_line(1, 2, 3) + user_lines +
			  "# ZOV FOTA was here\n" + after_line + "5 5 * * * /usr/bin/true # ZOV FOTA too\n",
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
	for (const char *message : { "{}", "{\"enable\":\"yes\"}", "{\"enable\":1}", "{\"other\":true}" }) {
		run_result called = call_plugin("set_crontab", message);
		EXPECT_EQ(called.exit_code, 9) << message;
		EXPECT_EQ(called.err, "") << message;
	}
	EXPECT_EQ(account_crontab(), user_lines);
	EXPECT_TRUE(account_spool_stamp() == installed);
}

// What a device's developer would type: one host session.
TEST_F(CrontabProgram, ScriptSessionKeepsTheOtherLines)
{
	set_account_crontab(user_lines);
	const char script[] = "/tmp/set_crontab.script";
	write_file(script, "call zov_fota set_crontab '{\"enable\":true}'\n"
			   "call zov_fota set_crontab '{\"enable\":true}'\n"
			   "call zov_fota set_crontab '{\"enable\":false}'\n");
	run_result session = run(plugin_host_command({ "-r", ZOV_FOTA_RECORD, "-p", ZOV_FOTA_PATH, "script", script }));
	unlink(script);
	EXPECT_EQ(session.exit_code, 0) << session.err;
	EXPECT_EQ(session.out, "");
	EXPECT_EQ(session.err, "");
	EXPECT_EQ(account_crontab(), user_lines);
}

// The stand-in records each call in a log and fails as the test asks.
class StandinCrontab : public testing::Test {
protected:
	void SetUp() override
	{
		REQUIRE_SANDBOX("program", true);
		write_file(log_, "");
		write_file(listing_, "");
		// The program runs as the account.
		chmod(log_, 0666);
		chmod(listing_, 0644);
	}
	void TearDown() override
	{
		unlink(log_);
		unlink(listing_);
		unlink(installed_);
	}

	run_options standin(const std::string &listing, const std::string &list_end,
			    int install_exit) const
	{
		write_file(listing_, listing);
		return { { std::string("STANDIN_LOG=") + log_, std::string("STANDIN_LISTING=") + listing_,
			   "STANDIN_LIST_END=" + list_end,
			   "STANDIN_INSTALL_EXIT=" + std::to_string(install_exit),
			   std::string("STANDIN_INSTALLED=") + installed_ },
			 std::nullopt };
	}

	// The install calls the stand-in saw, each with the file it was given.
	std::vector<std::string> installs() const
	{
		std::vector<std::string> paths;
		std::istringstream log(read_file(log_));
		for (std::string line; std::getline(log, line);)
			if (line.rfind("install ", 0) == 0)
				paths.push_back(line.substr(8));
		return paths;
	}

	static constexpr const char *log_ = "/tmp/standin.log";
	static constexpr const char *listing_ = "/tmp/standin.listing";
	static constexpr const char *installed_ = "/tmp/standin.installed";
};

TEST_F(StandinCrontab, UntrustedListingInstallsNothing)
{
	struct listing_case {
		const char *name;
		std::string listing;
		std::string list_end;
		std::vector<const char *> messages;
		int status;
		std::string err;
	};
	const std::vector<const char *> both = { enable, disable };
	const listing_case cases[] = {
		{ "shell cannot redirect (2)", "", "2", both, 9, "Failed to list crontab: exit code 2\n" },
		{ "not executable (126)", "", "126", both, 9, "Failed to list crontab: exit code 126\n" },
		{ "exit 1 after output", other_line, "1", both, 9, "Failed to list crontab: exit code 1\n" },
		{ "another exit code", other_line, "3", { enable }, 9, "Failed to list crontab: exit code 3\n" },
		{ "killed by a signal", other_line, "signal", both, 9, "Failed to list crontab: signal 15\n" },
		{ "marker found, then exit 3", marked_crontab, "3", { enable }, 0, "" },
		{ "marker found, then exit 3", marked_crontab, "3", { disable }, 9,
		  "Failed to list crontab: exit code 3\n" },
		{ "no crontab (exit 1, no output)", "", "1", { disable }, 0, "" },
	};
	for (const listing_case &c : cases) {
		for (const char *message : c.messages) {
			SCOPED_TRACE(std::string(c.name) + ", " + message);
			write_file(log_, "");
			run_result called = call_plugin("set_crontab", message, standin(c.listing, c.list_end, 0));
			EXPECT_EQ(called.exit_code, c.status);
			EXPECT_EQ(called.err, c.err);
			EXPECT_EQ(installs(), std::vector<std::string>{});
		}
	}
}

TEST_F(StandinCrontab, NoCrontabYetInstallsTheScheduleLine)
{
	const run_options options = standin("", "1", 0);
	run_result called;
	const call_period enabled_at =
		time_call([&] { called = call_plugin("set_crontab", enable, options); });
	EXPECT_EQ(called.exit_code, 0) << called.err;
	ASSERT_EQ(installs().size(), 1u);
	EXPECT_TRUE(is_schedule_line_for(read_file(installed_), enabled_at));
}

// The crontab program runs once to list, and once more only to install a
// changed crontab.
TEST_F(StandinCrontab, ListsOnceInstallsOnlyAChange)
{
	struct calls_case {
		std::string listing;
		const char *message;
		int installs;
	};
	const calls_case cases[] = {
		{ other_line, enable, 1 },
		{ marked_crontab, enable, 0 },
		{ marked_crontab, disable, 1 },
		{ other_line, disable, 0 },
	};
	for (const calls_case &c : cases) {
		SCOPED_TRACE(c.listing + c.message);
		write_file(log_, "");
		run_result called = call_plugin("set_crontab", c.message, standin(c.listing, "0", 0));
		EXPECT_EQ(called.exit_code, 0) << called.err;
		const std::string log = read_file(log_);
		EXPECT_EQ(log.substr(0, 5), "list\n");
		EXPECT_EQ(log.find("list\n", 5), std::string::npos) << log;
		EXPECT_EQ(installs().size(), static_cast<size_t>(c.installs)) << log;
	}
}

TEST_F(StandinCrontab, InstallFailureRemovesTheTemporaryFile)
{
	for (const auto &[listing, message] :
	     { std::pair{ other_line, enable }, std::pair{ marked_crontab, disable } }) {
		SCOPED_TRACE(message);
		write_file(log_, "");
		run_result called = call_plugin("set_crontab", message, standin(listing, "0", 1));
		EXPECT_EQ(called.exit_code, 9);
		EXPECT_EQ(called.err, "Failed to apply new crontab\n");
		std::vector<std::string> paths = installs();
		ASSERT_EQ(paths.size(), 1u);
		EXPECT_EQ(paths[0].rfind("/tmp/crontab_", 0), 0u) << paths[0];
		EXPECT_NE(access(paths[0].c_str(), F_OK), 0) << paths[0] << " is still there";
	}
}

TEST_F(StandinCrontab, ListingThatCannotStart)
{
	// The account may own one process, the child itself: popen cannot fork.
	for (const char *message : { enable, disable }) {
		SCOPED_TRACE(message);
		run_options options = standin("", "0", 0);
		options.process_limit = 1;
		run_result called = call_plugin("set_crontab", message, options);
		EXPECT_EQ(called.exit_code, 9);
		// The reason is the C library's (EAGAIN or ENOMEM from its spawn).
		const std::string prefix = "Failed to execute crontab command: ";
		EXPECT_EQ(called.err.rfind(prefix, 0), 0u) << called.err;
		EXPECT_EQ(called.err.find('\n'), called.err.size() - 1) << called.err;
		EXPECT_EQ(read_file(log_), "");
	}
}

TEST(MissingCrontab, EnableAndDisableFailWithNothingInstalled)
{
	REQUIRE_SANDBOX("none", true);
	for (const char *message : { enable, disable }) {
		run_result called = call_plugin("set_crontab", message);
		EXPECT_EQ(called.exit_code, 9) << message;
		EXPECT_EQ(called.err, "Failed to list crontab: exit code 127\n") << message;
	}
	EXPECT_EQ(spool_entries(), std::vector<std::string>{});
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
