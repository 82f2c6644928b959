#include "sandbox_support.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace sandbox {

namespace {

const char spool_file[] = "/var/spool/cron/crontabs/zov_fota";

// Not named like the plug-in's temporary files, which the sandbox counts.
const char fixture_file[] = "/tmp/fixture.crontab";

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
	run_result result = run_process(argv, "", options);
	if (result.exit_code < 0)
		ADD_FAILURE() << "cannot start or reap " << argv[0];
	return result;
}

run_result call_plugin(const char *method, const char *message, const run_options &options)
{
	return run(plugin_host_command({ "-r", ZOV_FOTA_RECORD, "-p", ZOV_FOTA_PATH, "-S", "call", "zov_fota", method, message }),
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

::testing::AssertionResult is_schedule_line_for(const std::string &line, const call_period &called)
{
	int minute = -1, hour = -1, weekday = -1;
	if (sscanf(line.c_str(), "%d %d * * %d", &minute, &hour, &weekday) != 3 ||
	    line != schedule_line(minute, hour, weekday))
		return ::testing::AssertionFailure() << "not a schedule line: " << line;
	if (minute < 0 || minute > 59)
		return ::testing::AssertionFailure() << "minute out of range: " << line;
	// In the hour after the call; past midnight on the next weekday.
	for (time_t at : { called.from, called.until }) {
		struct tm local;
		localtime_r(&at, &local);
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
