// delete_firmware through the real plug-in and plugin-host.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(MissingAccount, FirmwareIsRemovedAsTheHost)
{
	REQUIRE_SANDBOX(nullptr, false);
	check_removal({ "root's image is removed by the host's identity", true, 0, 0 });
}

}  // namespace
