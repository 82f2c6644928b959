// SPDX-License-Identifier: ISC
// delete_firmware through the real plug-in and plugin-host.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "sandbox_support.h"

using namespace sandbox;

namespace {

const char image[] = "/tmp/firmware.img";

struct removal_case {
	const char *name;
	bool present;
	// Owner of the image; in the sticky /tmp only its owner or root removes it.
	uid_t owner;
	int status;
};

void check_removal(const removal_case &c)
{
	SCOPED_TRACE(c.name);
	unlink(image);
	if (c.present) {
		write_file(image, "firmware");
		ASSERT_EQ(chown(image, c.owner, c.owner), 0);
	}
	run_result called = call_plugin("delete_firmware", "{}");
	EXPECT_EQ(called.exit_code, c.status);
	EXPECT_EQ(called.err, "");
	EXPECT_EQ(access(image, F_OK) == 0, c.present && c.status != 0);
	unlink(image);
}

TEST(FirmwareRemoval, AsTheServiceAccount)
{
	REQUIRE_SANDBOX(nullptr, true);
	const removal_case cases[] = {
		{ "the account's image is removed", true, account_uid, 0 },
		{ "no image", false, 0, 9 },
		{ "an image the account may not remove stays", true, 0, 9 },
	};
	for (const removal_case &c : cases)
		check_removal(c);
}

// Started by something that ignores SIGCHLD, the host has its children
// reaped by the kernel; the call still learns that its child succeeded.
TEST(FirmwareRemoval, HostStartedWithSigchldIgnored)
{
	REQUIRE_SANDBOX(nullptr, true);
	write_file(image, "firmware");
	ASSERT_EQ(chown(image, account_uid, account_gid), 0);
	run_result called = run_ignoring({ SIGCHLD }, call_command("delete_firmware", "{}"));
	EXPECT_EQ(called.exit_code, 0) << called.err;
	EXPECT_EQ(called.err, "");
	EXPECT_NE(access(image, F_OK), 0) << "the image is still there";
	unlink(image);
}

// A host whose child would keep privilege after its switch (on a device,
// started so by its service manager): the child ends before its work, and
// root's image in the sticky /tmp stays.
TEST(FirmwareRemoval, HostThatKeepsPrivilege)
{
	REQUIRE_SANDBOX(nullptr, true);
	for (const privileged_host &host : hosts_keeping_privilege()) {
		SCOPED_TRACE(host.name);
		write_file(image, "firmware");
		std::vector<std::string> command = host.wrapper;
		for (const std::string &word : call_command("delete_firmware", "{}"))
			command.push_back(word);
		run_result called = run(command);
		EXPECT_EQ(called.exit_code, 9);
		EXPECT_EQ(called.err, "");
		EXPECT_EQ(access(image, F_OK), 0) << "root's image was removed";
		unlink(image);
	}
}

// The sandbox's name service as on a device, files only, and its user
// database gone for the object's time.
class unreadable_user_database {
public:
	unreadable_user_database() : saved_switch_(read_file(name_switch))
	{
		std::string files_only;
		std::istringstream lines(saved_switch_);
		for (std::string line; std::getline(lines, line);) {
			const std::string database = line.substr(0, line.find(':'));
			for (const char *account_database :
			     { "passwd", "group", "shadow", "gshadow" })
				if (database == account_database)
					line = database + ": files";
			files_only += line + "\n";
		}
		write_file(name_switch, files_only);
		moved_ = rename(user_database, moved_database) == 0;
		EXPECT_TRUE(moved_) << "cannot move " << user_database << ": " << strerror(errno);
	}
	~unreadable_user_database()
	{
		if (moved_)
			rename(moved_database, user_database);
		write_file(name_switch, saved_switch_);
	}
	unreadable_user_database(const unreadable_user_database &) = delete;
	unreadable_user_database &operator=(const unreadable_user_database &) = delete;

private:
	static constexpr const char *name_switch = "/etc/nsswitch.conf";
	static constexpr const char *user_database = "/etc/passwd";
	static constexpr const char *moved_database = "/etc/passwd.moved";
	std::string saved_switch_;
	bool moved_ = false;
};

// A lookup that fails is no missing account: the work must not run as the
// host (root) instead.
TEST(FirmwareRemoval, UserDatabaseThatCannotBeRead)
{
	REQUIRE_SANDBOX(nullptr, true);
	write_file(image, "firmware");
	ASSERT_EQ(chown(image, account_uid, account_gid), 0);
	run_result called;
	{
		const unreadable_user_database database;
		called = call_plugin("delete_firmware", "{}");
	}
	EXPECT_EQ(called.exit_code, 9);
	EXPECT_EQ(called.err,
		  std::string("Failed to look up the service account: ") + strerror(ENOENT) + "\n");
	EXPECT_EQ(access(image, F_OK), 0) << "the image was removed";
	unlink(image);
}

TEST(MissingAccount, FirmwareIsRemovedAsTheHost)
{
	REQUIRE_SANDBOX(nullptr, false);
	check_removal({ "root's image is removed by the host's identity", true, 0, 0 });
}

}  // namespace
