// SPDX-License-Identifier: ISC
// zov_fota.so in plugin-host with state the size a device can gather: more
// than the 16 MiB a blob can hold, through calls that each fit the bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "child_process.h"

namespace {

constexpr char default_info[] =
	R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"",)"
	R"("timestamp":0,"collect":true,"modems":{}})";

// 300 kiv entries under 60,000-byte MACs (a blobmsg name holds up to 65,535)
// come to some 18 MB of reply. On the device, converting that crashes the
// host once the reply nears 16 MiB; here get_info must refuse it whole, with
// one line, and the host go on serving.
TEST(DeviceSizedState, GetInfoPast16MiBIsRefusedAndTheHostServesOn)
{
	const std::string script_path = std::string(TEST_DATA_DIR) + "/device-sized-state.txt";
	{
		std::ofstream script(script_path);
		for (int i = 0; i < 300; i++) {
			char prefix[8];
			snprintf(prefix, sizeof prefix, "%04d", i);
			script << "-S call zov_fota set_kiv '{\"mac\":\"" << prefix
			       << std::string(60000 - 4, 'm')
			       << "\",\"firmware\":\"k1\",\"stable_firmware\":\"k0\"}'\n";
		}
		script << "call zov_fota get_info\n"
			  "-S call zov_fota get_process\n"
			  "-S call zov_fota reset_info\n"
			  "-S call zov_fota get_info\n";
		ASSERT_TRUE(script.good());
	}

	process_result run =
		run_process(plugin_host_command({ "-p", ZOV_FOTA_SO, "script", script_path }));
	// Every set_kiv gave 0 (with -S a failure would show only in the exit
	// code, of the last command alone, so it would show as a missing line
	// below); get_info gave 5 with its one line.
	EXPECT_EQ(run.err, "zov_fota: reply too large for the bus (over 1048564 bytes), not sent\n"
			   "Command failed: ubus call zov_fota get_info (No response)\n");
	EXPECT_EQ(run.out,
		  std::string(R"({"percents":0,"process":""})") + "\n" + default_info + "\n");
	EXPECT_EQ(run.exit_code, 0);
	std::remove(script_path.c_str());
}

}  // namespace
