// SPDX-License-Identifier: ISC
// The privileged actions against the least their work takes, done directly:
// for delete_firmware a child that switches to the account and removes the
// image, for set_crontab the runs of the crontab program it cannot avoid
// inside such a child, and (for information) the same runs alone.
// Run only inside tests/privileged/sandbox.sh with a crontab program that
// does its work at once: outside it delete_firmware would remove this
// machine's /tmp/firmware.img and set_crontab edit a real crontab (root's,
// when the account is missing).
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "fota_session.h"
#include "ratio_table.h"

namespace {

constexpr char account_name[] = "zov_fota";
constexpr char firmware_image[] = "/tmp/firmware.img";
constexpr char crontab_program[] = "/usr/bin/crontab";
// What the install floor hands the program; the stand-in never reads it.
constexpr char floor_crontab_file[] = "/tmp/floor-crontab";

loaded_plugin session;

bool wait_for_success(pid_t child)
{
	int status;
	return reap_child(child, &status) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct account_ids {
	uid_t uid;
	gid_t gid;
	gid_t groups[64];
	int group_count;
};

// What a child needs to become the account, read in the parent since a
// forked child must not read files or ask name services.
bool look_up_account(account_ids *ids)
{
	struct passwd entry;
	struct passwd *found = nullptr;
	char strings[1024];
	if (getpwnam_r(account_name, &entry, strings, sizeof strings, &found) != 0 || !found)
		return false;
	ids->uid = entry.pw_uid;
	ids->gid = entry.pw_gid;
	ids->group_count = (int) std::size(ids->groups);
	return getgrouplist(account_name, entry.pw_gid, ids->groups, &ids->group_count) >= 0;
}

// An image the service account may remove from the sticky /tmp: its own.
bool place_firmware_image()
{
	account_ids ids;
	if (!look_up_account(&ids))
		return false;
	int fd = open(firmware_image, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool owned = fchown(fd, ids.uid, ids.gid) == 0;
	return close(fd) == 0 && owned;
}

// What every call of the child procedure does at least: looks the account
// up, forks, switches the child to it, does work there, and waits.
template <typename Work>
bool run_in_account_child(Work work)
{
	account_ids ids;
	if (!look_up_account(&ids))
		return false;
	pid_t child = fork();
	if (child == 0) {
		bool done = setgroups((size_t) ids.group_count, ids.groups) == 0 &&
			    setgid(ids.gid) == 0 && setuid(ids.uid) == 0 && work();
		_exit(done ? 0 : 1);
	}
	return child > 0 && wait_for_success(child);
}

void switch_and_unlink_floor(benchmark::State &state)
{
	time_alone(state, place_firmware_image, [&] {
		if (!run_in_account_child([] { return unlink(firmware_image) == 0; }))
			state.SkipWithError("the child did not switch and remove the image");
	});
}

// Runs the crontab program with args; with listing set, its output comes on
// a pipe and is read to its end, as a listing is. True when it exits with 0.
bool run_crontab_program(char *const args[], bool listing)
{
	int output[2] = { -1, -1 };
	if (listing && pipe2(output, O_CLOEXEC) != 0)
		return false;
	pid_t child = fork();
	if (child == 0) {
		if (listing && dup2(output[1], STDOUT_FILENO) < 0)
			_exit(127);
		execv(crontab_program, args);
		_exit(127);
	}
	bool read_whole = true;
	if (listing) {
		close(output[1]);
		char chunk[4096];
		ssize_t got;
		while ((got = read(output[0], chunk, sizeof chunk)) != 0) {
			if (got < 0 && errno != EINTR) {
				read_whole = false;
				break;
			}
		}
		close(output[0]);
	}
	return child > 0 && wait_for_success(child) && read_whole;
}

bool list_crontab()
{
	char program_name[] = "crontab";
	char list_option[] = "-l";
	char *const args[] = { program_name, list_option, nullptr };
	return run_crontab_program(args, true);
}

bool install_crontab()
{
	char program_name[] = "crontab";
	char file[sizeof floor_crontab_file];
	memcpy(file, floor_crontab_file, sizeof file);
	char *const args[] = { program_name, file, nullptr };
	return run_crontab_program(args, false);
}

// Enabling: one listing, one install and the listing that checks it.
// Disabling when nothing is to be removed is one listing.
bool list_install_and_list()
{
	return list_crontab() && install_crontab() && list_crontab();
}

// Every call starts without a crontab: enabling then installs one.
bool remove_stand_in_crontab()
{
	return unlink(STAND_IN_CRONTAB) == 0 || errno == ENOENT;
}

// The runs of the program alone, or (in_child) inside the child that
// switches to the account, as set_crontab must run them.
void program_runs_floor(benchmark::State &state, bool (*runs)(), bool in_child)
{
	int fd = open(floor_crontab_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0 || close(fd) != 0) {
		state.SkipWithError("cannot write the floor's crontab file");
		return;
	}
	time_alone(state, remove_stand_in_crontab, [&] {
		if (!(in_child ? run_in_account_child(runs) : runs()))
			state.SkipWithError("the crontab program did not run and exit with 0");
	});
	unlink(floor_crontab_file);
}

void delete_firmware_call(benchmark::State &state)
{
	request_message empty;
	time_alone(state, place_firmware_image,
		   [&] { expect_ok(state, session.status_of("delete_firmware", empty.head())); });
}

void set_crontab_call(benchmark::State &state, bool enable)
{
	request_message msg;
	msg.u8("enable", enable);
	time_alone(state, remove_stand_in_crontab,
		   [&] { expect_ok(state, session.status_of("set_crontab", msg.head())); });
}

void register_benchmarks(std::vector<ratio_row> &rows)
{
	using benchmark::RegisterBenchmark;
	RegisterBenchmark("floor:switch+unlink", switch_and_unlink_floor)->UseManualTime();
	RegisterBenchmark("floor:list", program_runs_floor, list_crontab, false)->UseManualTime();
	RegisterBenchmark("floor:list+install+list", program_runs_floor, list_install_and_list,
			  false)
		->UseManualTime();
	RegisterBenchmark("floor:switch+list", program_runs_floor, list_crontab, true)
		->UseManualTime();
	RegisterBenchmark("floor:switch+list+install+list", program_runs_floor,
			  list_install_and_list, true)
		->UseManualTime();
	RegisterBenchmark("delete_firmware", delete_firmware_call)->UseManualTime();
	RegisterBenchmark("set_crontab/enable", set_crontab_call, true)->UseManualTime();
	RegisterBenchmark("set_crontab/disable", set_crontab_call, false)->UseManualTime();
	const std::string child_label = "look up, fork, setgroups/setgid/setuid, ";
	rows.push_back({ "delete_firmware", "delete_firmware",
			 child_label + "unlink, _exit, waitpid", "floor:switch+unlink", 1.2 });
	const std::string listing = "fork+exec crontab -l, read to its end";
	const struct {
		const char *figure;
		const char *name;
		std::string runs;
		const char *floor;
	} crontab_calls[] = {
		{ "set_crontab enable (no crontab yet)", "set_crontab/enable",
		  listing + ", fork+exec crontab FILE, the listing again", "list+install+list" },
		{ "set_crontab disable (nothing to remove)", "set_crontab/disable", listing,
		  "list" },
	};
	// The call must run the program in a child that has switched to the
	// account: its goal is against the same runs in such a child.
	for (const auto &call : crontab_calls) {
		rows.push_back({ call.figure, call.name,
				 call.runs + ", in a child as for delete_firmware",
				 std::string("floor:switch+") + call.floor, 1.5 });
		rows.push_back({ call.figure, call.name, call.runs + ", alone",
				 std::string("floor:") + call.floor, 0 });
	}
}

// The sandbox says what it set up; anything else is this machine itself.
bool inside_sandbox_with_stand_in()
{
	const char *crontab = getenv("FOTA_SANDBOX_CRONTAB");
	const char *account = getenv("FOTA_SANDBOX_ACCOUNT");
	return crontab && strcmp(crontab, "program") == 0 && account &&
	       strcmp(account, "present") == 0;
}

}  // namespace

int main(int argc, char **argv)
{
	if (!inside_sandbox_with_stand_in()) {
		fputs("fota_bench_privileged: skipped: run it through tools/run-bench.sh, inside "
		      "tests/privileged/sandbox.sh --crontab program=STAND_IN\n",
		      stderr);
		return 77;
	}
	plugin_host::prepare_process();
	if (!load_plugin(session, FOTA_PLUGIN_PATH, FOTA_PLUGIN_RECORD_NAME))
		return 1;
	std::vector<ratio_row> rows;
	register_benchmarks(rows);
	// A fork takes a hundred microseconds or more and varies with the
	// machine's load: longer repetitions than for the document calls.
	return run_ratio_table(argc, argv, 0.1, rows, {});
}
