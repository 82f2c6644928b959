// The privileged actions against what a child process costs at least: a bare
// fork, _exit and waitpid, and fork plus running the crontab program. Run only
// inside tests/privileged/sandbox.sh with a crontab program that exits at once:
// outside it delete_firmware would remove this machine's /tmp/firmware.img and
// set_crontab edit a real crontab (root's, when the account is missing).
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include <benchmark/benchmark.h>

#include "fota_session.h"
#include "ratio_table.h"

namespace {

constexpr char firmware_image[] = "/tmp/firmware.img";
constexpr char crontab_program[] = "/usr/bin/crontab";

fota_session session;

// The host's SIGCHLD handler has no SA_RESTART: the child's end may cut the
// wait short.
bool wait_for_success(pid_t child)
{
	int status;
	pid_t waited;
	do
		waited = waitpid(child, &status, 0);
	while (waited < 0 && errno == EINTR);
	return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void fork_floor(benchmark::State &state)
{
	for (auto _ : state) {
		pid_t child = fork();
		if (child == 0)
			_exit(0);
		if (child < 0 || !wait_for_success(child))
			state.SkipWithError("fork or wait failed");
	}
}

// fork, exec program with args, and wait for it to exit with 0.
void run_program_floor(benchmark::State &state, const char *program, char *const args[])
{
	for (auto _ : state) {
		pid_t child = fork();
		if (child == 0) {
			execv(program, args);
			_exit(127);
		}
		if (child < 0 || !wait_for_success(child))
			state.SkipWithError((std::string(program) + " did not run and exit with 0").c_str());
	}
}

void fork_exec_floor(benchmark::State &state)
{
	char program_name[] = "crontab";
	char list_option[] = "-l";
	char *const args[] = { program_name, list_option, nullptr };
	run_program_floor(state, crontab_program, args);
}

// The program through /bin/sh, as popen and system would run it.
void fork_shell_floor(benchmark::State &state)
{
	char shell_name[] = "sh";
	char command_option[] = "-c";
	char command[] = "/usr/bin/crontab -l 2>/dev/null";
	char *const args[] = { shell_name, command_option, command, nullptr };
	run_program_floor(state, "/bin/sh", args);
}

// An image the service account may remove from the sticky /tmp: its own.
bool place_firmware_image(uid_t uid, gid_t gid)
{
	int fd = open(firmware_image, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool owned = fchown(fd, uid, gid) == 0;
	return close(fd) == 0 && owned;
}

void delete_firmware_call(benchmark::State &state)
{
	const struct passwd *account = getpwnam("zov_fota");
	if (!account) {
		state.SkipWithError("no service account");
		return;
	}
	const uid_t uid = account->pw_uid;
	const gid_t gid = account->pw_gid;
	request_message empty;
	for (auto _ : state) {
		state.PauseTiming();
		bool placed = place_firmware_image(uid, gid);
		state.ResumeTiming();
		if (!placed) {
			state.SkipWithError("cannot place the firmware image");
			break;
		}
		expect_ok(state, session.call("delete_firmware", empty.head()));
	}
}

void set_crontab_call(benchmark::State &state, bool enable)
{
	request_message msg;
	blobmsg_add_u8(msg.buf(), "enable", enable);
	for (auto _ : state)
		expect_ok(state, session.call("set_crontab", msg.head()));
}

// The floors, each a benchmark of its own.
struct floor_benchmark {
	const char *name;
	void (*run)(benchmark::State &);
	const char *label;
};

constexpr floor_benchmark floors[] = {
	{ "floor:fork", fork_floor, "fork + _exit + waitpid" },
	{ "floor:fork+exec", fork_exec_floor, "fork + exec stand-in crontab + waitpid" },
	{ "floor:fork+sh", fork_shell_floor, "fork + sh -c stand-in crontab + waitpid" },
};

// In place of a target (0 leaves the figure for information): no row
// against that floor.
constexpr double no_row = -1;

struct action {
	const char *figure;
	const char *name;
	// Against each of the floors in turn: the target, or no_row.
	double targets[std::size(floors)];
};

// delete_firmware runs no program, set_crontab runs the crontab program:
// each has its target against the floor that does the same kind of work.
// Enabling lists and installs, disabling only lists when there is nothing to
// remove.
constexpr action actions[] = {
	{ "delete_firmware", "delete_firmware", { 1.5, 0, no_row } },
	{ "set_crontab enable (stand-in lists nothing)", "set_crontab/enable", { 0, 1.5, 0 } },
	{ "set_crontab disable (nothing to remove)", "set_crontab/disable", { 0, 1.5, 0 } },
};

void register_benchmarks(std::vector<ratio_row> &rows)
{
	using benchmark::RegisterBenchmark;
	for (const floor_benchmark &floor : floors)
		RegisterBenchmark(floor.name, floor.run)->UseRealTime();
	RegisterBenchmark("delete_firmware", delete_firmware_call)->UseRealTime();
	RegisterBenchmark("set_crontab/enable", set_crontab_call, true)->UseRealTime();
	RegisterBenchmark("set_crontab/disable", set_crontab_call, false)->UseRealTime();
	for (const action &call : actions) {
		for (size_t i = 0; i < std::size(floors); ++i) {
			if (call.targets[i] != no_row)
				rows.push_back({ call.figure, call.name, floors[i].label, floors[i].name,
						 call.targets[i] });
		}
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
	if (!session.open(FOTA_PLUGIN_PATH, FOTA_PLUGIN_RECORD_NAME))
		return 1;
	std::vector<ratio_row> rows;
	register_benchmarks(rows);
	// A fork takes a hundred microseconds or more and varies with the
	// machine's load: longer repetitions than for the document calls.
	return run_ratio_table(argc, argv, 0.1, rows, {});
}
