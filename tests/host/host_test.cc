// SPDX-License-Identifier: ISC
// The development host: loading plug-ins, the process it sets up, the
// in-process bus, script sessions and replies too large for the bus.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include "child_process.h"
#include "object_ids.h"
#include "plugin_host.h"

namespace {

using plugin_host::command_output;
using plugin_host::host;

// The reply of demo's big method with n bytes in "s", as the CLI prints it.
std::string big_reply_text(size_t n)
{
	return "{\n\t\"s\": \"" + std::string(n, 'x') + "\"\n}\n";
}

// The largest n whose reply fits the bus: the reply blob's padded raw length
// is then 1048564, as for the three n below it, whose string pads alike.
constexpr int largest_passing_n = 1048551;
// The string attribute takes a 4-byte head, 4 bytes for the name "s" with its length, and n + 1
// bytes of text with its NUL. That is 1048557 bytes at this n and 1048560 at largest_passing_n;
// both pad to 1048560, and the blob's own 4-byte head makes 1048564.
constexpr int smallest_n_of_the_largest_reply = largest_passing_n - 3;

std::string big_message(int n)
{
	return "{\"n\":" + std::to_string(n) + "}";
}

// Gives each test a fresh in-process bus with the demo plug-in on it. A failed ASSERT in SetUp
// keeps GoogleTest from running the test body, so bodies can count on the demo object. The host is
// a member and ends with the test, which matters because a plug-in held by one host is refused to
// the next.
class loaded_host : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(bus.connected());
		std::string error;
		ASSERT_TRUE(bus.load(DEMO_PLUGIN, &error)) << error;
	}

	host bus;
};

// -------------------------------------------------------------- loading

TEST(Loader, RefusesWithOneLineNamingTheFileAndTheReason)
{
	// The loader's own words for what went wrong, after the file name.
#ifdef __GLIBC__
	const char *const missing = "cannot open shared object file: No such file or directory";
	const char *const not_elf = "invalid ELF header";
#else
	// Outside glibc the test expects the plain errno texts, those of ENOENT and ENOEXEC.
	const char *const missing = "No such file or directory";
	const char *const not_elf = "Exec format error";
#endif
	// The rows fail at successive stages: the file cannot be opened, it is no shared object, it
	// has no record, or its init returns non-zero, here the 7 of failing_init.
	const struct {
		std::string path;
		std::string reason;
	} cases[] = {
		{ std::string(TEST_DATA_DIR) + "/missing.so", missing },
		{ NOT_A_PLUGIN, not_elf },
		{ NO_RECORD_PLUGIN, "no rpc_shared_plugin record" },
		{ FAILING_INIT_PLUGIN, "init returned 7" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		process_result run = run_process(plugin_host_command({ "-p", c.path, "list" }));
		EXPECT_EQ(run.out, "");
		// Comparing the whole text, not searching in it, holds the host to one line; the empty
		// output above shows that list did not run after the failed load.
		EXPECT_EQ(run.err, "plugin-host: " + c.path + ": " + c.reason + "\n");
		EXPECT_EQ(run.exit_code, 1);
	}
}

TEST(Loader, LoadingAgainGivesTheFirstOutcomeWithoutRunningInitAgain)
{
	const struct {
		const char *path;
		bool loaded;
		std::string error;
		const char *listed;
	} cases[] = {
		// A second init would meet its own object on the bus and fail with 2.
		{ DEMO_PLUGIN, true, "", "demo\n" },
		{ FAILING_INIT_PLUGIN, false, FAILING_INIT_PLUGIN ": init returned 7", "" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		host bus;
		for (int round = 0; round < 2; ++round) {
			// A new string each round, so the text of round 0 cannot pass for that of round 1. On
			// success it has to stay empty.
			std::string error;
			EXPECT_EQ(bus.load(c.path, &error), c.loaded) << round;
			EXPECT_EQ(error, c.error) << round;
		}
		EXPECT_EQ(bus.run_captured({ "list" }).out, c.listed);
	}
}

TEST(Loader, RefusesAPluginThatAnotherHostHolds)
{
	const std::string refused = DEMO_PLUGIN ": already loaded by another host";
	{
		// Both hosts live inside this block and are destroyed at its end. Without the block, first
		// would still hold the plug-in when later tries to load it.
		host first;
		std::string error;
		ASSERT_TRUE(first.load(DEMO_PLUGIN, &error)) << error;
		host second;
		EXPECT_FALSE(second.load(DEMO_PLUGIN, &error));
		EXPECT_EQ(error, refused);
		// The same refusal through -p on a command line: it gains the program's prefix, gives exit
		// code 1 and keeps list from running, although list alone would succeed on an empty bus.
		command_output run = second.run_captured({ "-p", DEMO_PLUGIN, "list" });
		EXPECT_EQ(run.exit_code, 1);
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, "plugin-host: " + refused + "\n");
		EXPECT_EQ(first.run_captured({ "list" }).out, "demo\n");
	}
	// Once the first host is gone, the plug-in is free for another.
	host later;
	std::string error;
	ASSERT_TRUE(later.load(DEMO_PLUGIN, &error)) << error;
	EXPECT_EQ(later.run_captured({ "list" }).out, "demo\n");
}

// -------------------------------------------------------- process set-up

void test_handler(int) {}

// Passing no new action makes sigaction a pure query. The SA_RESTART suffix tells the two kinds of
// handler apart further: the host's are expected without it, so that a stop signal can interrupt a
// blocking call, while an inherited handler must keep the flag it came with.
std::string disposition_of(int sig)
{
	struct sigaction current;
	sigaction(sig, nullptr, &current);
	if (current.sa_handler == SIG_DFL)
		return "default";
	if (current.sa_handler == SIG_IGN)
		return "ignored";
	std::string text = current.sa_handler == test_handler ? "test handler" : "host handler";
	return text + ((current.sa_flags & SA_RESTART) ? " restarting" : "");
}

TEST(ProcessSetup, InstallsHandlersOnlyWhereTheDispositionWasTheDefault)
{
	const int signals[] = { SIGCHLD, SIGINT, SIGTERM, SIGPIPE };
	enum inherited {
		dfl,
		ign,
		handler
	};
	// Each row gives the inherited state and the expected one, in the order of signals. SIGPIPE
	// differs in the first row: its default becomes ignored instead of handled, so writing to a
	// closed pipe returns an error and does not end the process.
	const struct {
		inherited before[4];
		const char *after[4];
	} cases[] = {
		{ { dfl, dfl, dfl, dfl },
		  { "host handler", "host handler", "host handler", "ignored" } },
		{ { ign, ign, ign, ign }, { "ignored", "ignored", "ignored", "ignored" } },
		{ { handler, handler, handler, handler },
		  { "test handler restarting", "test handler restarting", "test handler restarting",
		    "test handler restarting" } },
	};
	for (const auto &c : cases) {
		// prepare_process changes dispositions for the whole process, so each row runs in its own
		// child and the test runner keeps its own.
		child_process child;
		ASSERT_TRUE(child.start(
			[&c, &signals] {
				for (int i = 0; i < 4; ++i) {
					struct sigaction action = {};
					action.sa_handler = c.before[i] == dfl   ? SIG_DFL
							    : c.before[i] == ign ? SIG_IGN
										 : test_handler;
					action.sa_flags = SA_RESTART;
					sigaction(signals[i], &action, nullptr);
				}
				plugin_host::prepare_process();
				std::string text;
				for (int sig : signals)
					text += disposition_of(sig) + ";";
				// Not stdio: its buffer holds the test runner's output too.
				ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
				return written == static_cast<ssize_t>(text.size()) ? 0 : 1;
			},
			input_kind::none));
		process_result run = child.finish();
		std::string expected;
		for (const char *after : c.after)
			expected += std::string(after) + ";";
		EXPECT_EQ(run.out, expected);
		EXPECT_EQ(run.exit_code, 0);
	}
}

TEST(ProcessSetup, AStopSignalEndsAScriptSessionBetweenLines)
{
	for (int sig : { SIGINT, SIGTERM }) {
		SCOPED_TRACE(strsignal(sig));
		child_process session;
		ASSERT_TRUE(session.start(plugin_host_command({ "-p", DEMO_PLUGIN, "script" }),
					  input_kind::pipe));
		ASSERT_TRUE(session.write_input("list\n"));
		// Seeing the reply proves that the first line has run. The input is still open at this
		// point, so it is the signal and not an end of file that ends the session.
		ASSERT_TRUE(session.wait_for_output("demo\n"));
		kill(session.pid(), sig);
		process_result run = session.finish();
		// exit_code reads 128 + the signal for a killed process too, so exited is what shows that
		// the host caught the signal and left by itself: 130 for SIGINT, 143 for SIGTERM.
		EXPECT_TRUE(run.exited);
		EXPECT_EQ(run.exit_code, 128 + sig);
		EXPECT_EQ(run.out, "demo\n");
		EXPECT_EQ(run.err, "");
	}
}

TEST_F(loaded_host, ReapsExitedChildrenAfterEachCall)
{
	pid_t child = fork();
	if (child == 0)
		_exit(0);
	siginfo_t info = {};
	// WNOWAIT waits for the child's exit but leaves it as a zombie, so there is certainly
	// something to reap when the call below runs.
	ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
	EXPECT_EQ(bus.call("demo", "fail", nullptr).status, UBUS_STATUS_INVALID_ARGUMENT);
	// waitpid would return the child's pid if the zombie were still there; -1 with ECHILD means
	// that the call has already collected it.
	EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD);
}

// ------------------------------------------------------- in-process bus

// An object of the test's own whose handler records what a handler gets.
struct probe {
	// The bus calls handle as a plain function with no pointer of the test's own, so the probe to
	// fill is passed here. Set it before the first call and keep that probe alive during the
	// calls.
	static probe *current;
	ubus_request_data req = {};
	uint32_t msg_header = 0;
	std::string msg_payload;

	static int handle(ubus_context *, ubus_object *, ubus_request_data *req, const char *,
			  blob_attr *msg)
	{
		current->req = *req;
		current->msg_header = be32_to_cpu(msg->id_len);
		current->msg_payload.assign(static_cast<const char *>(blob_data(msg)),
					    blob_len(msg));
		// No ubus status is negative, so finding -7 in the call's result shows that the handler's
		// return value comes through unchanged.
		return -7;
	}
};
probe *probe::current;

const ubus_method probe_methods[] = { UBUS_METHOD_NOARG("look", probe::handle) };

TEST(InProcessBus, AHandlerGetsThePayloadInAPlainDataAttribute)
{
	// The object outlives the bus it is on.
	ubus_object object = { {}, "probe", 0, nullptr, nullptr, nullptr, false, probe_methods, 1 };
	host bus;
	probe seen;
	probe::current = &seen;
	ASSERT_EQ(ubus_add_object(bus.context(), &object), 0);
	// The initializer left the id at 0, so another value shows that the bus assigned one.
	ASSERT_NE(object.id, 0u);
	EXPECT_EQ(ubus_add_object(bus.context(), &object), UBUS_STATUS_INVALID_ARGUMENT);

	blob_buffer message;
	blob_buf_init(message.get(), 0);
	blobmsg_add_u32(message.get(), "n", 5);
	std::string sent(static_cast<const char *>(blob_data(message.head())),
			 blob_len(message.head()));

	EXPECT_EQ(bus.call("probe", "look", message.head()).status, -7);
	// The header holds the attribute id in its top byte, with the extended flag above it clear,
	// and in its low 24 bits a length that counts the 4-byte header. The "n" attribute takes 12
	// bytes (head 4, name 4, value 4), so the length here is 16.
	EXPECT_EQ(seen.msg_header, (uint32_t) UBUS_ATTR_DATA << 24 | (4 + sent.size()));
	EXPECT_EQ(seen.msg_payload, sent);
	EXPECT_EQ(seen.req.object, object.id);
	uint16_t first_seq = seen.req.seq;

	// Without a message the handler still gets a data attribute, an empty one of just its 4-byte
	// header. Handlers rely on that: this one reads msg without a null check.
	EXPECT_EQ(bus.call("probe", "look", nullptr).status, -7);
	EXPECT_EQ(seen.msg_header, (uint32_t) UBUS_ATTR_DATA << 24 | 4);
	EXPECT_EQ(seen.msg_payload, "");
	EXPECT_NE(seen.req.seq, first_seq);

	EXPECT_EQ(bus.call("probe", "nosuch", nullptr).status, UBUS_STATUS_METHOD_NOT_FOUND);
	EXPECT_EQ(bus.call("nosuch", "look", nullptr).status, UBUS_STATUS_NOT_FOUND);
}

TEST_F(loaded_host, CallCollectsEveryReplyAndTheStatus)
{
	plugin_host::call_result result = bus.call("demo", "reply_then_fail", nullptr);
	EXPECT_EQ(result.status, UBUS_STATUS_NO_DATA);
	ASSERT_EQ(result.replies.size(), 1u);
	// blobmsg_format_json allocates the text and leaves it to the caller, hence the free below.
	char *text = blobmsg_format_json(result.replies[0].get(), true);
	EXPECT_STREQ(text, "{\"x\":\"y\"}");
	free(text);
}

TEST_F(loaded_host, ListsPathsSortedWithPrefixPatterns)
{
	std::string error;
	ASSERT_TRUE(bus.load(COUNTER_PLUGIN, &error)) << error;
	// demo was loaded first, yet counter is listed first: the order is by path, not by loading. A
	// trailing * matches by prefix, while "count" without one has to equal a whole path and so
	// misses counter. No match gives 4, UBUS_STATUS_NOT_FOUND.
	const struct {
		std::vector<std::string> args;
		int exit_code;
		const char *out;
		const char *err;
	} cases[] = {
		{ { "list" }, 0, "counter\ndemo\n", "" },
		{ { "list", "*" }, 0, "counter\ndemo\n", "" },
		{ { "list", "d*" }, 0, "demo\n", "" },
		{ { "list", "counter" }, 0, "counter\n", "" },
		{ { "list", "count" }, 4, "", "Command failed: Not found\n" },
		{ { "list", "x*" }, 4, "", "Command failed: Not found\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		command_output run = bus.run_captured(c.args);
		EXPECT_EQ(run.exit_code, c.exit_code);
		EXPECT_EQ(run.out, c.out);
		EXPECT_EQ(run.err, c.err);
	}
}

TEST_F(loaded_host, OptionsMayStandAmongTheCommandsWords)
{
	// As the CLI takes them with glibc, whatever the C library's getopt does;
	// after "--" every word is the command's.
	const std::string verbose_listing = bus.run_captured({ "-v", "list", "demo" }).out;
	// Checks the reference before it is used: the method name "args" shows that -v took effect.
	// Otherwise the rows below could match a plain listing and prove nothing.
	ASSERT_NE(verbose_listing.find("\"args\":"), std::string::npos) << verbose_listing;
	const struct {
		std::vector<std::string> args;
		int exit_code;
		std::string out;
		const char *err;
	} cases[] = {
		{ { "list", "-v", "demo" }, 0, verbose_listing, "" },
		{ { "list", "demo", "-v" }, 0, verbose_listing, "" },
		{ { "-S", "call", "demo", "status", "-S", "{\"n\":3}" }, 3, "", "" },
		{ { "list", "--", "-v" }, 4, "", "Command failed: Not found\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		command_output run = bus.run_captured(c.args);
		EXPECT_EQ(run.exit_code, c.exit_code);
		EXPECT_EQ(run.out, c.out);
		EXPECT_EQ(run.err, c.err);
	}
}

TEST_F(loaded_host, RefusesATimeoutThatIsNotAWholeNumberOfSeconds)
{
	// Read as atoi reads it, "abc" would make subscribe wait without end.
	for (const char *timeout : { "abc", "1s", "", "-1", "99999999999" }) {
		SCOPED_TRACE(timeout);
		// 99999999999 consists of digits alone but does not fit in 32 bits, so checking the
		// characters would not be enough to refuse it.
		command_output run = bus.run_captured({ "-t", timeout, "subscribe", "demo" });
		EXPECT_EQ(run.exit_code, 1);
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, "plugin-host: invalid timeout -- '" + std::string(timeout) +
					   "'\n" + plugin_host::usage_text);
	}
}

// ------------------------------------------------------ oversized replies

TEST_F(loaded_host, RepliesUpToTheBusLimitArriveWhole)
{
	// The two ends of the range that pads to the largest reply: the first needs three bytes of
	// padding, the second none.
	for (int n : { smallest_n_of_the_largest_reply, largest_passing_n }) {
		SCOPED_TRACE(n);
		command_output run = bus.run_captured({ "call", "demo", "big", big_message(n) });
		EXPECT_EQ(run.exit_code, 0);
		EXPECT_TRUE(run.out == big_reply_text(static_cast<size_t>(n)));
		EXPECT_EQ(run.err, "");
	}
}

TEST_F(loaded_host, AnOversizedReplyLosesTheConnectionAndItsObjects)
{
	// One more character makes the string attribute 1048561 bytes, padded to 1048564, and the blob
	// 1048568, which is 4 over the limit.
	const std::string too_big = big_message(largest_passing_n + 1);
	// The rows share one bus and their order matters: the first loses the connection, the others
	// show what is left. An exit status keeps eight bits, so 251 is -5, the negated
	// UBUS_STATUS_NO_DATA, and 255 is -1. Listing an empty bus without a pattern still succeeds.
	const struct {
		std::vector<std::string> args;
		int exit_code;
		std::string err;
	} session[] = {
		{ { "call", "demo", "big", too_big },
		  251,
		  "plugin-host: bus connection lost: a reply exceeded the bus message size; "
		  "the plug-ins' objects are gone\n"
		  "Command failed: ubus call demo big " +
			  too_big + " (No response)\n" },
		{ { "list" }, 0, "" },
		{ { "call", "demo", "doc" }, 4, "Command failed: Not found\n" },
		{ { "subscribe", "demo" },
		  255,
		  "Error while registering for event 'demo': Not found\n" },
	};
	for (const auto &line : session) {
		SCOPED_TRACE(line.args[0]);
		command_output run = bus.run_captured(line.args);
		EXPECT_EQ(run.exit_code, line.exit_code);
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, line.err);
	}
	// The context's own list is empty as well, so the objects are really off the bus and not just
	// missing from lookups.
	EXPECT_TRUE(list_empty(&bus.context()->objects));
}

TEST(OversizedReply, ThePassingLargestReplyReachesStandardOutputWhole)
{
	const int n = smallest_n_of_the_largest_reply;
	// Run as a process of its own because the reply then has to pass through a real pipe, which
	// usually holds far less than a megabyte, and not through run_captured.
	process_result run = run_process(
		plugin_host_command({ "-p", DEMO_PLUGIN, "call", "demo", "big", big_message(n) }));
	EXPECT_EQ(run.exit_code, 0);
	// The size first: a failing comparison of a megabyte shows little.
	EXPECT_EQ(run.out.size(), big_reply_text(n).size());
	EXPECT_TRUE(run.out == big_reply_text(n));
	EXPECT_EQ(run.err, "");
}

// ----------------------------------------------------- oversized requests

// A message for counter's next with a string of n bytes in "s": the invoke
// message (head 4, object id 8, "next" 12, data 4 + the string attribute's
// 12 + n padded) is then 1048576 bytes padded at the largest n that passes.
constexpr size_t largest_passing_request = 1048539;

std::string request_with_string(size_t n)
{
	return "{\"s\":\"" + std::string(n, 'r') + "\"}";
}

TEST(OversizedRequest, IsRefusedBeforeReachingTheObject)
{
	host bus;
	std::string error;
	// The count is a global of the plug-in, so the expected 1 relies on no earlier call of next in
	// the same loaded copy.
	ASSERT_TRUE(bus.load(COUNTER_PLUGIN, &error)) << error;
	// One more character pads the string attribute to 4 bytes more, so the invoke message grows
	// from 1048576 to 1048580 bytes.
	const std::string too_big = request_with_string(largest_passing_request + 1);
	// The counter is the witness: the refused request stands between two that pass, and the last
	// reply is 2, not 3, so next did not run for it. Exit code 254 is -2 in eight bits, the
	// negated UBUS_STATUS_INVALID_ARGUMENT.
	const struct {
		std::string msg;
		int exit_code;
		std::string out;
		std::string err;
	} session[] = {
		{ request_with_string(largest_passing_request), 0, "{\n\t\"count\": 1\n}\n", "" },
		{ too_big, 254, "",
		  "Command failed: ubus call counter next " + too_big + " (Invalid argument)\n" +
			  plugin_host::usage_text },
		{ "{}", 0, "{\n\t\"count\": 2\n}\n", "" },
	};
	for (const auto &line : session) {
		// The message is about a megabyte long, so the trace shows its size, and the check of the
		// error text below prints no more than 200 characters.
		SCOPED_TRACE(line.msg.size());
		command_output run = bus.run_captured({ "call", "counter", "next", line.msg });
		EXPECT_EQ(run.exit_code, line.exit_code);
		EXPECT_EQ(run.out, line.out);
		EXPECT_TRUE(run.err == line.err) << run.err.substr(0, 200);
	}
}

// ------------------------------------------------------- script sessions

TEST(ScriptWords, SplitAsShWouldWithoutExpansions)
{
	// written: the words as the line has them, as a trace shows them.
	const struct {
		const char *line;
		// False for an unclosed quote or a trailing backslash; words and written are then left
		// unchecked.
		bool ok;
		std::vector<std::string> words;
		const char *written;
	} cases[] = {
		{ R"(call demo args '{"a":1}')",
		  true,
		  { "call", "demo", "args", R"({"a":1})" },
		  R"(call demo args '{"a":1}')" },
		{ "  call \t demo  ", true, { "call", "demo" }, "call demo" },
		{ R"('it'\''s')", true, { "it's" }, R"('it'\''s')" },
		{ R"("a \"b\" \\ \$ \n")", true, { R"(a "b" \ $ \n)" }, R"("a \"b\" \\ \$ \n")" },
		{ R"(a\ b \'c)", true, { "a b", "'c" }, R"(a\ b \'c)" },
		{ R"(a"b c"'d e'f)", true, { "ab cd ef" }, R"(a"b c"'d e'f)" },
		{ "''", true, { "" }, "''" },
		{ "x#y # a comment", true, { "x#y" }, "x#y" },
		{ "   # a comment", true, {}, "" },
		{ "", true, {}, "" },
		{ "'open", false, {}, "" },
		{ R"("open \")", false, {}, "" },
		{ R"(trailing\)", false, {}, "" },
	};
	// The rows fix sh's rules at their edges. In double quotes a backslash goes away before a
	// quote, a backslash or a dollar sign but stays before n. Quoted and bare pieces that touch
	// form one word. A # opens a comment at the start of a word, so x#y stays whole.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		// Both outputs start filled to show that the function replaces their contents and does not
		// append, even for a line without words.
		std::vector<std::string> words = { "left over" };
		std::string written = "left over";
		EXPECT_EQ(plugin_host::split_shell_words(c.line, &words, &written), c.ok);
		if (c.ok) {
			EXPECT_EQ(words, c.words);
			EXPECT_EQ(written, c.written);
		}
	}
}

TEST(ScriptSession, KeepsStateFromLineToLine)
{
	// The counter plug-in is loaded by a line of the script itself; the count going from 1 to 2
	// and the final list show that it stays loaded. The three args lines carry JSON in single
	// quotes, in double quotes and with bare backslashes. The last line has no newline and must
	// still run.
	const std::string script =
		std::string("# comments, blank lines and quoting as sh reads them\n"
			    "\n"
			    "   # an indented comment\n"
			    "-p '") +
		COUNTER_PLUGIN +
		"' call counter next\n"
		"call counter next    # a trailing comment\n"
		"-S call demo args '{\"s\":\"it'\\''s\"}'\n"
		"-S call demo args \"{\\\"s\\\":\\\"a b\\\"}\"\n"
		"-S call demo args {\\\"a\\\":1}\n"
		"list";
	process_result run =
		run_process(plugin_host_command({ "-p", DEMO_PLUGIN, "script" }), script);
	EXPECT_EQ(run.out,
		  "{\n\t\"count\": 1\n}\n"
		  "{\n\t\"count\": 2\n}\n"
		  "{\"parse_rc\":0,\"received\":[\"s:STRING\"],\"a_present\":false,"
		  "\"s_present\":true,\"s\":\"it's\",\"t_present\":false,\"b_present\":false}\n"
		  "{\"parse_rc\":0,\"received\":[\"s:STRING\"],\"a_present\":false,"
		  "\"s_present\":true,\"s\":\"a b\",\"t_present\":false,\"b_present\":false}\n"
		  "{\"parse_rc\":0,\"received\":[\"a:INT32\"],\"a_present\":true,\"a\":1,"
		  "\"s_present\":false,\"t_present\":false,\"b_present\":false}\n"
		  "counter\ndemo\n");
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.exit_code, 0);
}

TEST(ScriptSession, ExitsWithTheCodeOfTheLastCommand)
{
	const std::string usage = plugin_host::usage_text;
	const std::string fail_err =
		"Command failed: ubus call demo fail (Invalid argument)\n" + usage;
	// The first two rows hold the same lines in opposite order, so the exit code, 0 or 254,
	// depends on which comes last. A quoting error is different: it ends the script at once with
	// 2, and the failing call after it leaves no message. A script inside a script is refused with
	// the usage text.
	const struct {
		const char *script;
		int exit_code;
		std::string err;
	} cases[] = {
		{ "call demo fail\n-S call demo status '{\"n\":0}'\n", 0, fail_err },
		{ "-S call demo status '{\"n\":0}'\ncall demo fail\n", 254, fail_err },
		{ "-S call demo status '{\"n\":7}'\n", 7, "" },
		{ "# nothing to run\n\n", 0, "" },
		{ "script\n", 254, usage },
		{ "call demo args 'open\ncall demo fail\n", 2,
		  "plugin-host: standard input:1: unterminated quote or trailing backslash\n" },
		// The second load fails as the first did.
		{ "-p '" FAILING_INIT_PLUGIN "' list\n-p '" FAILING_INIT_PLUGIN "' list\n", 1,
		  "plugin-host: " FAILING_INIT_PLUGIN ": init returned 7\n"
		  "plugin-host: " FAILING_INIT_PLUGIN ": init returned 7\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.script);
		process_result run =
			run_process(plugin_host_command({ "-p", DEMO_PLUGIN, "script" }), c.script);
		EXPECT_EQ(run.exit_code, c.exit_code);
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, c.err);
	}
}

// What a script prints, piece by piece, on the stream it goes to.
enum class stream {
	out,
	err
};

struct printed {
	stream to;
	std::string text;
};

TEST(ScriptSession, ReadsAsASessionWithTracesLineEndingsAndStops)
{
	using S = stream;
	const std::string usage = plugin_host::usage_text;
	// Three ways of quoting {"a":1} must reach the plug-in as the same argument, so they share
	// this reply and differ in their traces alone.
	const std::string args_a1 =
		"{\"parse_rc\":0,\"received\":[\"a:INT32\"],\"a_present\":true,\"a\":1,"
		"\"s_present\":false,\"t_present\":false,\"b_present\":false}\n";
	// In the first row a line loses one carriage return at its end and no more: "list demo\r\r\n"
	// looks for "demo\r" and is not found, while the final "list demo\r", without a newline, finds
	// demo and sets the exit code to 0.
	const struct {
		const char *what;
		std::vector<std::string> options;
		std::string script;
		int exit_code;
		std::vector<printed> session;
	} cases[] = {
		{ "CRLF endings run as LF ones; a carriage return inside a word stays",
		  {},
		  "list\r\n-S call demo args '{\"s\":\"a\rb\"}'\r\nlist demo\r\r\nlist demo\r",
		  0,
		  { { S::out, "demo\n" },
		    { S::out,
		      "{\"parse_rc\":0,\"received\":[\"s:STRING\"],\"a_present\":false,"
		      "\"s_present\":true,\"s\":\"a\\rb\",\"t_present\":false,\"b_present\":false}\n" },
		    { S::err, "Command failed: Not found\n" },
		    { S::out, "demo\n" } } },
		{ "-x shows JSON with the quoting the line had",
		  { "-x" },
		  "-S call demo args '{\"a\":1}'\n"
		  "-S call demo args \"{\\\"a\\\":1}\"\n"
		  "-S call demo args {\\\"a\\\":1}\n",
		  0,
		  { { S::err, "+ -S call demo args '{\"a\":1}'\n" },
		    { S::out, args_a1 },
		    { S::err, "+ -S call demo args \"{\\\"a\\\":1}\"\n" },
		    { S::out, args_a1 },
		    { S::err, "+ -S call demo args {\\\"a\\\":1}\n" },
		    { S::out, args_a1 } } },
		{ "-x traces no comment or blank line, and words one space apart",
		  { "-x" },
		  "# a comment\n\n   \t\nlist   # a trailing comment\n  -S  call\tdemo  status '{\"n\":0}'\n",
		  0,
		  { { S::err, "+ list\n" },
		    { S::out, "demo\n" },
		    { S::err, "+ -S call demo status '{\"n\":0}'\n" } } },
		{ "-x puts a failure between its reply and the next trace",
		  { "-x" },
		  "call demo reply_then_fail\nlist\n",
		  0,
		  { { S::err, "+ call demo reply_then_fail\n" },
		    { S::out, "{\n\t\"x\": \"y\"\n}\n" },
		    { S::err, "Command failed: ubus call demo reply_then_fail (No response)\n" },
		    { S::err, "+ list\n" },
		    { S::out, "demo\n" } } },
		{ "-e stops at line 2 of 3 with its code",
		  { "-e" },
		  "list\ncall demo fail\nlist\n",
		  254,
		  { { S::out, "demo\n" },
		    { S::err,
		      "Command failed: ubus call demo fail (Invalid argument)\n" + usage } } },
		{ "-x -e trace up to the failing command",
		  { "-x", "-e" },
		  "list\n-S call demo status '{\"n\":7}'\nlist\n",
		  7,
		  { { S::err, "+ list\n" },
		    { S::out, "demo\n" },
		    { S::err, "+ -S call demo status '{\"n\":7}'\n" } } },
		{ "without -e a failure does not stop the script",
		  {},
		  "-S call demo status '{\"n\":7}'\nlist\n",
		  0,
		  { { S::out, "demo\n" } } },
		{ "-x and -e belong to script alone",
		  { "-x" },
		  "-x list\n-e list\n",
		  254,
		  { { S::err, "+ -x list\n" + usage }, { S::err, "+ -e list\n" + usage } } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<std::string> args = { "-p", DEMO_PLUGIN, "script" };
		args.insert(args.end(), c.options.begin(), c.options.end());
		// The pieces of a session yield three expectations: each stream by itself, and both joined
		// in the order of printing.
		std::string out, err, both;
		for (const printed &piece : c.session) {
			(piece.to == S::out ? out : err) += piece.text;
			both += piece.text;
		}
		process_result run = run_process(plugin_host_command(args), c.script);
		EXPECT_EQ(run.exit_code, c.exit_code);
		EXPECT_EQ(run.out, out);
		EXPECT_EQ(run.err, err);
		// As a person sees it with both streams on one file.
		process_result merged = run_process(plugin_host_command(args), c.script,
						    { {}, {}, error_output::with_output });
		// Separate pipes cannot show the order between the streams; this run can. stdio buffers
		// standard output when it is not a terminal, so unless the host flushes between the two
		// streams, a trace or an error would come out ahead of an earlier reply.
		EXPECT_EQ(merged.exit_code, c.exit_code);
		EXPECT_EQ(merged.out, both);
	}
}

TEST(ScriptSession, ReadsAFile)
{
	process_result run =
		run_process(plugin_host_command({ "-p", DEMO_PLUGIN, "script", SCRIPT_FILE }));
	EXPECT_EQ(run.out, "demo\n");
	EXPECT_EQ(run.err, "Command failed: Not found\n");
	EXPECT_EQ(run.exit_code, 4);

	const std::string missing = std::string(TEST_DATA_DIR) + "/missing.txt";
	run = run_process(plugin_host_command({ "script", missing }));
	EXPECT_EQ(run.err, "plugin-host: " + missing + ": No such file or directory\n");
	EXPECT_EQ(run.exit_code, 1);
}

// A script given -S, -v or -r on its command line reads each of its lines
// as if the line had it too.
TEST(ScriptSession, LinesTakeTheOutputAndRecordOptionsOfTheCommandLine)
{
	// Masked here and in the loop, since the reference and the script's listing come from
	// different processes.
	const std::string verbose_listing = with_ids_masked(
		run_process(plugin_host_command({ "-p", DEMO_PLUGIN, "-v", "list", "demo" })).out);
	ASSERT_NE(verbose_listing.find("\"args\":"), std::string::npos) << verbose_listing;
	// With -S a failing call prints nothing and exits with the plain status 2, where the same line
	// without it gives 254 and the usage text. In the last row the line's own -p is searched for
	// the record named by -r on the command line; the counter plug-in exports rpc_shared_plugin
	// and is therefore refused.
	const struct {
		std::vector<std::string> args;
		std::string script;
		int exit_code;
		std::string out;
		std::string err;
	} cases[] = {
		{ { "-p", DEMO_PLUGIN, "-S", "script" },
		  "call demo args '{\"a\":1}'\nlist nosuch\ncall demo fail\n",
		  2,
		  "{\"parse_rc\":0,\"received\":[\"a:INT32\"],\"a_present\":true,\"a\":1,"
		  "\"s_present\":false,\"t_present\":false,\"b_present\":false}\n",
		  "" },
		{ { "-p", DEMO_PLUGIN, "-S", "script", SCRIPT_FILE }, "", 4, "demo\n", "" },
		{ { "-p", DEMO_PLUGIN, "script", "-v" }, "list demo\n", 0, verbose_listing, "" },
		{ { "-r", "rpc_plugin_record", "script" },
		  "-p '" COUNTER_PLUGIN "' list\n",
		  1,
		  "",
		  "plugin-host: " COUNTER_PLUGIN ": no rpc_plugin_record record\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		process_result run = run_process(plugin_host_command(c.args), c.script);
		EXPECT_EQ(run.exit_code, c.exit_code);
		EXPECT_EQ(with_ids_masked(run.out), c.out);
		EXPECT_EQ(run.err, c.err);
	}
}

// ------------------------------------------------------------- subscribe

TEST_F(loaded_host, SubscribeFailsAsTheCliDoes)
{
	const std::string no_object = "You need to specify an object to subscribe to\n";
	// -S silences a failed registration but not a missing object name. With several names the
	// command stops at the first one not found, so demo.x is not reported.
	const struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{ { "subscribe" }, no_object },
		{ { "-S", "subscribe" }, no_object },
		{ { "subscribe", "nosuch" },
		  "Error while registering for event 'nosuch': Not found\n" },
		{ { "subscribe", "demo", "nosuch", "demo.x" },
		  "Error while registering for event 'nosuch': Not found\n" },
		{ { "-S", "subscribe", "nosuch" }, "" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		command_output run = bus.run_captured(c.args);
		EXPECT_EQ(run.exit_code, 255);
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, c.err);
	}
	// One row named demo before the missing object, so a subscription made on the way to the
	// failure must have been undone.
	EXPECT_FALSE(bus.object("demo")->has_subscribers);
}

TEST(Subscribe, AloneWaitsUntilTheTimeoutAndExitsWith0)
{
	// Taken before the process starts, so a slow start only lengthens the measured time and cannot
	// break the lower bound. steady_clock is not moved by changes to the system time.
	const auto started = std::chrono::steady_clock::now();
	process_result run = run_process(
		plugin_host_command({ "-p", DEMO_PLUGIN, "-t", "1", "subscribe", "demo" }));
	const auto waited = std::chrono::steady_clock::now() - started;
	EXPECT_EQ(run.exit_code, 0);
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.err, "");
	EXPECT_GE(waited, std::chrono::milliseconds(1000));
}

// As plugin-host's main runs it; "ready" says that the stop signals are
// caught, so one sent from then on ends the wait, whenever it comes.
TEST(Subscribe, AloneEndsOnAStopSignalWithExitCode0)
{
	for (int sig : { SIGINT, SIGTERM }) {
		SCOPED_TRACE(strsignal(sig));
		child_process subscriber;
		ASSERT_TRUE(subscriber.start(
			[] {
				plugin_host::prepare_process();
				host bus;
				std::string error;
				// Sent with write because stdio would hold the text back on a pipe, and the parent
				// would wait for it while the child waits for the signal.
				if (!bus.load(DEMO_PLUGIN, &error) ||
				    write(STDOUT_FILENO, "ready\n", 6) != 6)
					return 1;
				return bus.run_command({ "subscribe", "demo" }, stdout, stderr);
			},
			input_kind::none));
		ASSERT_TRUE(subscriber.wait_for_output("ready\n"));
		kill(subscriber.pid(), sig);
		process_result run = subscriber.finish();
		EXPECT_TRUE(run.exited);
		// Unlike a script session, which gives 128 + the signal, a subscription counts a stop
		// signal as its normal end.
		EXPECT_EQ(run.exit_code, 0);
		EXPECT_EQ(run.out, "ready\n");
		EXPECT_EQ(run.err, "");
	}
}

// ------------------------------------------- the tests' own child processes

std::set<int> open_descriptors()
{
	std::set<int> fds;
	DIR *dir = opendir("/proc/self/fd");
	if (!dir)
		return fds;
	while (dirent *entry = readdir(dir)) {
		// Skips "." and "..", which atoi would turn into 0, a real descriptor.
		if (entry->d_name[0] != '.')
			fds.insert(atoi(entry->d_name));
	}
	// The directory stream has a descriptor of its own that closedir gives back, so it does not
	// belong in the result.
	fds.erase(dirfd(dir));
	closedir(dir);
	return fds;
}

TEST(ChildProcess, AStartThatFailsPartWayLeavesNoDescriptorOpen)
{
	// In a child of its own, whose descriptor limit each try cuts to leave
	// fewer free than a start needs: five, six with an input pipe.
	child_process checker;
	ASSERT_TRUE(checker.start(
		[] {
			const std::set<int> before = open_descriptors();
			rlimit saved;
			getrlimit(RLIMIT_NOFILE, &saved);
			// Faults are gathered as text, one line per bad try, because a failed EXPECT in this
			// child would not reach the test runner. The parent expects the text to be empty.
			std::string faults;
			for (input_kind input : { input_kind::none, input_kind::pipe }) {
				for (int budget = 0; budget < 5; ++budget) {
					// RLIMIT_NOFILE bounds descriptor numbers, not how many are open, so the limit
					// rises until enough free numbers lie below it. With 0, 1, 2 and 5 open and a
					// budget of 2, the loop counts 3 and 4 and stops at a limit of 5.
					rlim_t limit = 0;
					for (int free_fds = 0; free_fds < budget; ++limit)
						free_fds +=
							before.count(static_cast<int>(limit)) == 0;
					// The hard limit stays as it was; an unprivileged process could not raise it
					// again.
					rlimit cut = { limit, saved.rlim_max };
					setrlimit(RLIMIT_NOFILE, &cut);
					child_process child;
					bool started = child.start({ "/bin/true" }, input);
					// Restored first, as open_descriptors needs a free descriptor to read the
					// directory. child is still alive at that point, so start itself must have
					// closed what it opened, not the destructor.
					setrlimit(RLIMIT_NOFILE, &saved);
					if (started || open_descriptors() != before)
						faults += std::string(started ? "started"
									      : "left open") +
							  (input == input_kind::pipe
								   ? ", input pipe, "
								   : ", ") +
							  std::to_string(budget) + " free\n";
				}
			}
			ssize_t written = write(STDOUT_FILENO, faults.data(), faults.size());
			return written == static_cast<ssize_t>(faults.size()) ? 0 : 1;
		},
		input_kind::none));
	process_result run = checker.finish();
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
