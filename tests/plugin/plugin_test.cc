// SPDX-License-Identifier: ISC
// zov_fota.so loaded by the development host's own code and called with
// blobmsg messages, as the host daemon would.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "child_process.h"
#include "loaded_plugin.h"
#include "object_ids.h"
#include "owners.h"
#include "rpc_plugin.h"
#include "sender_attributes.h"

namespace {

// Checks a built plug-in through its registered methods, comparing statuses, JSON replies and
// notifications with exact expected text. The fixture loads the plug-in once into this process and
// hands its methods blobmsg messages, so its tests share one pair of documents and put them back
// to the load-time state before each case. The session tests instead start a host process per
// case, feed it CLI lines and compare what it prints, so they need no reset. Since JSON is mostly
// compared as whole strings, the order of members counts as much as their values.
constexpr char default_info[] =
	R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"",)"
	R"("timestamp":0,"collect":true,"modems":{}})";
// The process document at load. reset_info leaves this document alone, so reset_state has to bring
// it back through set_process.
constexpr char default_process[] = R"({"percents":0,"process":""})";

// A step of a case: a method, how its message is built, the status it returns.
struct step {
	const char *method;
	// Runs inside run_cases on a fresh message, not when the table is written, so a lambda here
	// must not refer to anything that is gone by then.
	std::function<void(request_message &)> build;
	// The numeric ubus status: 0 is UBUS_STATUS_OK and 2 is UBUS_STATUS_INVALID_ARGUMENT.
	int status;
};

// Typed as the ubus CLI types JSON text.
std::function<void(request_message &)> text(const char *json)
{
	// The lambda keeps the pointer and not a copy, so the text must outlive the step; string
	// literals do. Text that does not parse is reported when the step runs, and the call is still
	// made with whatever the message then holds.
	return [json](request_message &m) { EXPECT_TRUE(m.add_json(json)) << json; };
}

// One row of a table for run_cases: steps run in order from the load-time state, then a single
// comparison of the info document. State between the steps is not looked at, so a row that must
// show an intermediate value needs splitting.
struct state_case {
	const char *what;
	std::vector<step> steps;
	// Not owned. A row that computes its text may pass c_str() of a temporary string, because such
	// a temporary lives until the full run_cases call it is written in has ended.
	const char *info;
};

// One host with zov_fota.so for the whole program: the plug-in's documents
// live as long as the process, as on a device.
class Plugin : public ::testing::Test {
protected:
	// Once for the program, also when a suite derived from this one starts.
	static void SetUpTestSuite()
	{
		// plugin_ is one static shared with derived fixtures, and GoogleTest calls this for every
		// suite that inherits it. Without the check the second suite would load the plug-in again
		// and replace the pointer.
		if (plugin_)
			return;
		plugin_host::prepare_process();
		plugin_ = new loaded_plugin();
		std::string error;
		ASSERT_TRUE(plugin_->load(ZOV_FOTA_SO, ZOV_FOTA_RECORD, &error)) << error;
	}

	// Each case starts from the load-time state.
	void SetUp() override { reset_state(); }

	// Uses the plug-in's own methods, so it also relies on them. Two calls are needed because each
	// document has its own way back: reset_info for info, and explicit defaults for process. Both
	// process members are sent, since set_process leaves a member alone when its argument is
	// absent.
	static void reset_state()
	{
		EXPECT_EQ(call("reset_info"), 0);
		request_message defaults;
		defaults.u32("percents", 0).str("process", "");
		EXPECT_EQ(call("set_process", defaults.head()), 0);
	}

	// Runs each case's steps from the load-time state and compares get_info.
	static void run_cases(const std::vector<state_case> &cases)
	{
		// A wrong status is reported without stopping, so the remaining steps and the final
		// comparison still run; the trace names the case in each failure.
		for (const state_case &c : cases) {
			SCOPED_TRACE(c.what);
			reset_state();
			for (const step &s : c.steps) {
				request_message m;
				s.build(m);
				EXPECT_EQ(call(s.method, m.head()), s.status) << s.method;
			}
			EXPECT_EQ(read("get_info"), c.info);
		}
	}

	// Gives the status alone and drops any replies. The default null message is for methods that
	// take no arguments, such as reset_info.
	static int call(const char *method, blob_attr *msg = nullptr)
	{
		return plugin_->call(method, msg).status;
	}

	// The single reply of a read method, as compact JSON.
	static std::string read(const char *method)
	{
		// A failed status does not stop the test, so the returned text is still compared by the
		// caller and the output shows both failures.
		loaded_plugin::json_reply reply = plugin_->read(method);
		EXPECT_EQ(reply.status, 0) << method;
		return reply.json;
	}

	static loaded_plugin *plugin_;
};

// Static storage starts out null, which is what SetUpTestSuite tests to tell the first suite from
// later ones.
loaded_plugin *Plugin::plugin_;

TEST_F(Plugin, ListsNineMethodsWithTheirPolicies)
{
	// Goes through the host's CLI code rather than the plug-in's structures, so it checks what a
	// client sees of the registration, including the order of methods and arguments.
	plugin_host::command_output listed =
		plugin_->host().run_captured({ "list", "-v", "zov_fota" });
	ASSERT_EQ(listed.exit_code, 0) << listed.err;
	// The object id is masked because the bus assigns it and it may differ between runs. The
	// timestamp shows as "(unknown)" since its policy type is a cast accepting several integer
	// types, for which the listing has no name.
	EXPECT_EQ(
		with_ids_masked(listed.out),
		"'zov_fota' @XXXXXXXX\n"
		"\t\"set_process\":{\"percents\":\"Integer\",\"process\":\"String\"}\n"
		"\t\"set_info\":{\"fw_size\":\"Integer\",\"fw\":\"String\",\"fw_stable_size\":\"Integer\","
		"\"fw_stable\":\"String\",\"connstate\":\"String\",\"timestamp\":\"(unknown)\","
		"\"collect\":\"Boolean\"}\n"
		"\t\"set_modems\":{\"modem_size\":\"Integer\",\"modem\":\"String\","
		"\"modem_version\":\"String\",\"id\":\"String\"}\n"
		"\t\"set_kiv\":{\"mac\":\"String\",\"firmware\":\"String\",\"stable_firmware\":\"String\"}\n"
		"\t\"set_crontab\":{\"enable\":\"Boolean\"}\n"
		"\t\"get_process\":{}\n"
		"\t\"get_info\":{}\n"
		"\t\"reset_info\":{}\n"
		"\t\"delete_firmware\":{}\n");
	EXPECT_EQ(listed.err, "");
}

TEST_F(Plugin, ObjectHasTypeRpcFota)
{
	const ubus_object *found = &plugin_->object();
	// Fatal, because the next two lines dereference the type.
	ASSERT_NE(found->type, nullptr);
	EXPECT_STREQ(found->type->name, "rpc-fota");
	EXPECT_EQ(found->type->n_methods, 9);
}

TEST_F(Plugin, DefaultRepliesInMemberOrder)
{
	// json-c walks an object in insertion order, so comparing the whole text also fixes the order
	// in which the documents are first filled.
	EXPECT_EQ(read("get_info"), default_info);
	EXPECT_EQ(read("get_process"), default_process);
}

TEST_F(Plugin, SetInfo)
{
	// Wrongly typed and unknown arguments still give status 0; the document shows that they had no
	// effect. From JSON text, 1 arrives as an INT32 and not a boolean, so "collect":1 is ignored
	// while u8 1 is accepted. The cases for collect 1 and 2 store false first, because true is the
	// load-time value and would otherwise prove nothing.
	run_cases({
		{ "an empty message changes nothing",
		  { { "set_info", text("{}"), 0 } },
		  default_info },
		{ "one argument changes that member alone",
		  { { "set_info", text(R"({"connstate":"online"})"), 0 } },
		  R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"online","timestamp":0,"collect":true,"modems":{}})" },
		{ "all seven arguments",
		  { { "set_info",
		      text(R"({"fw_size":123456,"fw":"fw-2.0.bin","fw_stable_size":1000,"fw_stable":"fw-1.9.bin","connstate":"online","timestamp":5000000000,"collect":false})"),
		      0 } },
		  R"({"fw_size":123456,"fw":"fw-2.0.bin","fw_stable_size":1000,"fw_stable":"fw-1.9.bin","connstate":"online","timestamp":5000000000,"collect":false,"modems":{}})" },
		{ "a wrongly typed argument is ignored, the others of the call applied",
		  { { "set_info",
		      text(R"({"fw_size":"12","fw":"a.bin","collect":1,"timestamp":1700000000})"),
		      0 } },
		  R"({"fw_size":-1,"fw":"a.bin","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":1700000000,"collect":true,"modems":{}})" },
		{ "an INT32 with all bits set is -1",
		  { { "set_info", text(R"({"fw_size":7,"fw_stable_size":8})"), 0 },
		    { "set_info",
		      [](request_message &m) {
			      // The step before stored 7 and 8, so the -1 seen afterwards cannot be the
			      // load-time value left in place. 0xffffffff read as a signed 32-bit number is
			      // -1, and 0x80000000 is -2147483648.
			      m.u32("fw_size", 0xffffffffu).u32("fw_stable_size", 0x80000000u);
		      },
		      0 } },
		  R"({"fw_size":-1,"fw":"","fw_stable_size":-2147483648,"fw_stable":"","connstate":"","timestamp":0,"collect":true,"modems":{}})" },
		{ "collect 0 is false",
		  { { "set_info", [](request_message &m) { m.u8("collect", 0); }, 0 } },
		  R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":0,"collect":false,"modems":{}})" },
		{ "collect 1 is true",
		  { { "set_info", [](request_message &m) { m.u8("collect", 0); }, 0 },
		    { "set_info", [](request_message &m) { m.u8("collect", 1); }, 0 } },
		  default_info },
		{ "collect 2 is true",
		  { { "set_info", [](request_message &m) { m.u8("collect", 0); }, 0 },
		    { "set_info", [](request_message &m) { m.u8("collect", 2); }, 0 } },
		  default_info },
		{ "a string that grew, shrank and emptied reads as each value set",
		  { { "set_info", text(R"({"fw":"a.bin"})"), 0 },
		    { "set_info", text(R"({"fw":"firmware-2.0-long-name.bin"})"), 0 },
		    { "set_info", text(R"({"fw":"b.bin"})"), 0 },
		    { "set_info", text(R"({"fw":""})"), 0 } },
		  default_info },
		{ "a string set again after emptying keeps its place",
		  { { "set_info", text(R"({"connstate":"connecting-to-the-server"})"), 0 },
		    { "set_info", text(R"({"connstate":""})"), 0 },
		    { "set_info", text(R"({"connstate":"up"})"), 0 } },
		  R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"up","timestamp":0,"collect":true,"modems":{}})" },
		{ "arguments outside the policy are ignored",
		  { { "set_info", text(R"({"modems":"x","percents":5,"FW":"y"})"), 0 } },
		  default_info },
	});
}

// Every integer type is taken, widened with its sign; anything else is absent.
TEST_F(Plugin, TimestampOfEveryIntegerType)
{
	const struct {
		const char *what;
		std::function<void(request_message &)> build;
		// The member read back as unsigned, so a negative input appears as its two's complement:
		// -1 is UINT64_MAX and -2 is UINT64_MAX - 1. For the types that are not taken it is the
		// load-time 0.
		uint64_t stored;
	} cases[] = {
		{ "INT32, as the CLI sends a present-day time",
		  [](request_message &m) { m.u32("timestamp", 1700000000); }, 1700000000 },
		{ "INT64", [](request_message &m) { m.u64("timestamp", 5000000000); }, 5000000000 },
		{ "INT16", [](request_message &m) { m.u16("timestamp", 300); }, 300 },
		{ "INT8", [](request_message &m) { m.u8("timestamp", 7); }, 7 },
		{ "INT32 -1 as INT64 -1",
		  [](request_message &m) { m.u32("timestamp", 0xffffffffu); }, UINT64_MAX },
		{ "INT64 -1", [](request_message &m) { m.u64("timestamp", UINT64_MAX); },
		  UINT64_MAX },
		{ "INT16 -2", [](request_message &m) { m.u16("timestamp", 0xfffe); },
		  UINT64_MAX - 1 },
		{ "DOUBLE is no integer",
		  [](request_message &m) { EXPECT_TRUE(m.add_json(R"({"timestamp":1.7e9})")); },
		  0 },
		{ "STRING is no integer",
		  [](request_message &m) { m.str("timestamp", "1700000000"); }, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Needed for the refused types: without it the DOUBLE case would find UINT64_MAX - 1 from
		// the INT16 case before it instead of 0.
		reset_state();
		request_message m;
		c.build(m);
		ASSERT_EQ(call("set_info", m.head()), 0);
		json_object *timestamp = nullptr;
		// Looks into the document itself, because get_info clamps large values on conversion. The
		// object found is borrowed from the document and must not be released here.
		ASSERT_TRUE(json_object_object_get_ex(plugin_->info_document(), "timestamp",
						      &timestamp));
		// json_object_get_uint64 gives 0 for a negative signed number, so reading UINT64_MAX also
		// shows that the member is held as an unsigned 64-bit value.
		EXPECT_EQ(json_object_get_uint64(timestamp), c.stored);
	}
}

TEST_F(Plugin, TimestampFromTheCliIsKept)
{
	// The CLI picks the wire type from the number: 1700000000 fits 32 bits and goes out as INT32,
	// although the member is 64 bits wide. The test covers that path end to end.
	plugin_host::command_output set = plugin_->host().run_captured(
		{ "call", "zov_fota", "set_info", R"({"timestamp":1700000000})" });
	EXPECT_EQ(set.exit_code, 0) << set.err;
	// With -S the CLI prints the reply as compact JSON on one line, which is why the expected text
	// has no spaces and ends in a newline.
	plugin_host::command_output got =
		plugin_->host().run_captured({ "-S", "call", "zov_fota", "get_info" });
	EXPECT_EQ(got.exit_code, 0) << got.err;
	EXPECT_EQ(
		got.out,
		R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":1700000000,"collect":true,"modems":{}})"
		"\n");
}

TEST_F(Plugin, TimestampAbove2To63IsKeptWhole)
{
	// This is 9223372036854775813, six more than the largest INT64, so a signed value anywhere on
	// the way into the document would change it.
	const uint64_t big = (uint64_t(1) << 63) + 5;
	request_message m;
	m.u64("timestamp", big);
	ASSERT_EQ(call("set_info", m.head()), 0);

	json_object *timestamp = nullptr;
	ASSERT_TRUE(json_object_object_get_ex(plugin_->info_document(), "timestamp", &timestamp));
	EXPECT_EQ(json_object_get_uint64(timestamp), big);
	// The bus reply carries it as libblobmsg_json converts it: clamped to INT64.
	EXPECT_NE(read("get_info").find(R"("timestamp":9223372036854775807)"), std::string::npos);
}

TEST_F(Plugin, SetProcess)
{
	request_message update;
	EXPECT_TRUE(update.add_json(R"({"percents":55,"process":"download"})"));
	EXPECT_EQ(call("set_process", update.head()), 0);
	EXPECT_EQ(read("get_process"), R"({"percents":55,"process":"download"})");

	// Both types are wrong: a string for the integer and an integer for the string. The call still
	// succeeds and both members keep the values of the first update, so ignoring an argument is
	// not the same as resetting its member.
	request_message wrong;
	EXPECT_TRUE(wrong.add_json(R"({"percents":"60","process":7})"));
	EXPECT_EQ(call("set_process", wrong.head()), 0);
	EXPECT_EQ(read("get_process"), R"({"percents":55,"process":"download"})");
	// The two documents are separate: updating process must leave info as it was.
	EXPECT_EQ(read("get_info"), default_info);
}

// What an update method does with an argument of each policy type: two
// values of the type (so that one differs from whatever the member held), as
// the read method then shows them, and a value of another type, as a client
// might send it, which is ignored.
struct typed_value {
	// A plain function pointer, so the lambdas in the table cannot capture. The argument's name
	// comes in at the call, which lets one row serve every argument of its type.
	void (*add)(request_message &m, const char *name);
	// Compact JSON of the member alone, as member_shown returns it, so a string value includes its
	// quotes.
	const char *shown;
};

struct argument_type {
	// The key of the table: the lookup takes the first row whose type equals that of the policy
	// entry, so a second row for the same type would never be used.
	enum blobmsg_type type;
	typed_value values[2];
	void (*add_wrong)(request_message &m, const char *name);
};

// Must have a row for each policy type that set_info and set_process use. An argument of a type
// missing here fails the lookup in the test below rather than being passed over.
const argument_type argument_types[] = {
	{ BLOBMSG_TYPE_INT32,
	  { { [](request_message &m, const char *name) { m.u32(name, 123456); }, "123456" },
	    { [](request_message &m, const char *name) { m.u32(name, 0x80000000u); },
	      "-2147483648" } },
	  // As the CLI sends a number past 32 bits.
	  [](request_message &m, const char *name) { m.u64(name, 123456); } },
	{ BLOBMSG_TYPE_STRING,
	  { { [](request_message &m, const char *name) { m.str(name, "value-one"); },
	      R"("value-one")" },
	    { [](request_message &m, const char *name) { m.str(name, ""); }, R"("")" } },
	  [](request_message &m, const char *name) {
		  m.table(name, [](request_message &t) { t.str("value", "nested"); });
	  } },
	{ BLOBMSG_TYPE_BOOL,
	  { { [](request_message &m, const char *name) { m.u8(name, 0); }, "false" },
	    { [](request_message &m, const char *name) { m.u8(name, 1); }, "true" } },
	  // As the CLI sends 0 and 1.
	  [](request_message &m, const char *name) { m.u32(name, 0); } },
	{ BLOBMSG_CAST_INT64,
	  { { [](request_message &m, const char *name) { m.u64(name, 5000000000); }, "5000000000" },
	    { [](request_message &m, const char *name) { m.u16(name, 300); }, "300" } },
	  [](request_message &m, const char *name) { m.str(name, "5000000000"); } },
};

// The member key of a reply in JSON text, as compact JSON; "<absent>" when
// the reply has none.
std::string member_shown(const std::string &reply, const char *key)
{
	// Owns the parsed tree. The member is borrowed from it and the printed text belongs to the
	// member, so the text is copied into the returned string before the tree is released. A reply
	// that is not valid JSON parses to null and also ends as "<absent>".
	json_ref parsed(json_tokener_parse(reply.c_str()));
	json_object *member = nullptr;
	if (!json_object_object_get_ex(parsed.get(), key, &member))
		return "<absent>";
	return json_object_to_json_string_ext(member, JSON_C_TO_STRING_PLAIN);
}

// Every argument in the policy the plug-in registered reaches the member
// of its name; one that went nowhere, or to another member, fails here.
TEST_F(Plugin, EveryUpdateArgumentShowsUnderItsKey)
{
	// Pairs each update method with the read method that shows its document. Only methods whose
	// arguments map to members of the same name fit here; set_modems and set_kiv build entries
	// instead.
	const struct {
		const char *update;
		const char *read;
	} methods[] = { { "set_info", "get_info" }, { "set_process", "get_process" } };
	for (const auto &method : methods) {
		const ubus_method *update = plugin_->method(method.update);
		ASSERT_NE(update, nullptr) << method.update;
		// With an empty policy the loop below would not run and the test would pass without
		// checking anything.
		ASSERT_GT(update->n_policy, 0) << method.update;
		// The arguments come from the registered policy and not from a list in the test, so one
		// added to either method is covered without a change here.
		for (int i = 0; i < update->n_policy; i++) {
			const blobmsg_policy &entry = update->policy[i];
			SCOPED_TRACE(std::string(method.update) + " " + entry.name);
			const argument_type *type = std::find_if(
				std::begin(argument_types), std::end(argument_types),
				[&entry](const argument_type &t) { return t.type == entry.type; });
			// Fatal, because type would otherwise point past the end of the table and be
			// dereferenced below.
			ASSERT_NE(type, std::end(argument_types))
				<< "no values for policy type " << entry.type;
			for (const typed_value &value : type->values) {
				SCOPED_TRACE(value.shown);
				request_message m;
				value.add(m, entry.name);
				EXPECT_EQ(call(method.update, m.head()), 0);
				EXPECT_EQ(member_shown(read(method.read), entry.name), value.shown);
			}
			// Both documents are kept, so that a wrongly typed value landing in the other document
			// is noticed too.
			const std::string info = read("get_info");
			const std::string process = read("get_process");
			request_message wrong;
			// The member now holds the second value of the row, which the wrong one would visibly
			// change. For a boolean that is true, while the wrong value is an INT32 0: if it were
			// accepted, the member would turn false.
			type->add_wrong(wrong, entry.name);
			EXPECT_EQ(call(method.update, wrong.head()), 0);
			EXPECT_EQ(read("get_info"), info);
			EXPECT_EQ(read("get_process"), process);
		}
	}
}

TEST_F(Plugin, ModemAndKivEntries)
{
	// Modem entries live inside the "modems" member, kiv entries directly in the info document
	// beside the fixed members, which is why a MAC can collide with a member name. Replacing is by
	// whole entry: the second "default" has just what its own call gave. In the last case the
	// modem stored before the refused call and the one stored after it both show, so the refusal
	// left the modems in place and usable.
	run_cases({
		{ "without id the entry is stored under default; a second replaces it",
		  { { "set_modems", text(R"({"modem_size":1,"modem":"a.bin"})"), 0 },
		    { "set_modems",
		      text(R"({"modem_size":2,"modem":"b.bin","modem_version":"2.0"})"), 0 } },
		  R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":0,"collect":true,"modems":{"default":{"modem_size":2,"modem":"b.bin","modem_version":"2.0"}}})" },
		{ "entries keep insertion order; a replaced one keeps its place",
		  { { "set_modems",
		      text(R"({"id":"1","modem_size":1024,"modem":"m1.bin","modem_version":"1.0.2"})"),
		      0 },
		    { "set_modems", text(R"({"id":"2","modem_size":2048,"modem":"m2.bin"})"), 0 },
		    { "set_modems", text(R"({"id":"1","modem_size":4096,"modem":"m1b.bin"})"),
		      0 } },
		  R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":0,"collect":true,"modems":{"1":{"modem_size":4096,"modem":"m1b.bin"},"2":{"modem_size":2048,"modem":"m2.bin"}}})" },
		{ "a modem without its size or name is refused",
		  { { "set_modems", text(R"({"modem":"m.bin","id":"1"})"), 2 },
		    { "set_modems", text(R"({"modem_size":1,"id":"1"})"), 2 },
		    { "set_modems", text(R"({"modem_size":"1","modem":"m.bin"})"), 2 },
		    { "set_modems", text("{}"), 2 } },
		  default_info },
		{ "kiv entries follow modems in order; the same MAC replaces in place",
		  { { "set_kiv", text(R"({"mac":"aa:bb","firmware":"k1","stable_firmware":"k0"})"),
		      0 },
		    { "set_kiv", text(R"({"mac":"cc:dd","firmware":"c1","stable_firmware":"c0"})"),
		      0 },
		    { "set_modems", text(R"({"id":"9","modem_size":9,"modem":"m9"})"), 0 },
		    { "set_kiv", text(R"({"mac":"aa:bb","firmware":"k2","stable_firmware":"k1"})"),
		      0 } },
		  R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":0,"collect":true,"modems":{"9":{"modem_size":9,"modem":"m9"}},"aa:bb":{"firmware":"k2","stable_firmware":"k1"},"cc:dd":{"firmware":"c1","stable_firmware":"c0"}})" },
		{ "a kiv entry lacking an argument is refused",
		  { { "set_kiv", text(R"({"firmware":"k1","stable_firmware":"k0"})"), 2 },
		    { "set_kiv", text(R"({"mac":"aa","stable_firmware":"k0"})"), 2 },
		    { "set_kiv", text(R"({"mac":"aa","firmware":"k1"})"), 2 },
		    { "set_kiv", text(R"({"mac":1,"firmware":"k1","stable_firmware":"k0"})"), 2 } },
		  default_info },
		{ "a kiv entry named fw shadows the member; set_info leaves it alone",
		  { { "set_kiv", text(R"({"mac":"fw","firmware":"x","stable_firmware":"y"})"), 0 },
		    { "set_info", text(R"({"fw":"z","connstate":"up"})"), 0 } },
		  R"({"fw_size":-1,"fw":{"firmware":"x","stable_firmware":"y"},"fw_stable_size":-1,"fw_stable":"","connstate":"up","timestamp":0,"collect":true,"modems":{}})" },
		{ "a kiv entry named modems is refused",
		  { { "set_modems", text(R"({"id":"1","modem_size":1,"modem":"m"})"), 0 },
		    { "set_kiv", text(R"({"mac":"modems","firmware":"x","stable_firmware":"y"})"),
		      2 },
		    { "set_modems", text(R"({"id":"2","modem_size":2,"modem":"n"})"), 0 } },
		  R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":0,"collect":true,"modems":{"1":{"modem_size":1,"modem":"m"},"2":{"modem_size":2,"modem":"n"}}})" },
	});
}

// The device's printer leaves an empty key out, which makes get_info print
// a member without a name (not JSON), and a blobmsg name keeps its length in
// 16 bits: empty and longer keys are refused, and the longest that fits is
// kept.
TEST_F(Plugin, KeysEmptyOrLongerThan65535BytesAreRefused)
{
	// 65535 is the largest length 16 bits can hold. Cut to 16 bits, 65536 becomes 0 and 131073
	// becomes 1, so the two refused lengths cover a key that would look empty and one that would
	// look short. The strings are static so that the lambdas, which capture nothing, can use them.
	static const std::string longest(65535, 'k');
	static const std::string too_long(65536, 'k');
	static const std::string far_too_long(131072 + 1, 'k');
	run_cases({
		{ "an empty MAC or modem id",
		  { { "set_kiv", text(R"({"mac":"","firmware":"x","stable_firmware":"y"})"), 2 },
		    { "set_modems", text(R"({"id":"","modem_size":1,"modem":"m"})"), 2 } },
		  default_info },
		{ "a kiv entry under a MAC of 65536 bytes or more",
		  { { "set_kiv",
		      [](request_message &m) {
			      m.str("mac", too_long.c_str())
				      .str("firmware", "x")
				      .str("stable_firmware", "y");
		      },
		      2 },
		    { "set_kiv",
		      [](request_message &m) {
			      m.str("mac", far_too_long.c_str())
				      .str("firmware", "x")
				      .str("stable_firmware", "y");
		      },
		      2 } },
		  default_info },
		{ "a modem entry under an id of 65536 bytes or more",
		  { { "set_modems",
		      [](request_message &m) {
			      m.str("id", too_long.c_str()).u32("modem_size", 1).str("modem", "m");
		      },
		      2 },
		    { "set_modems",
		      [](request_message &m) {
			      m.str("id", far_too_long.c_str())
				      .u32("modem_size", 1)
				      .str("modem", "m");
		      },
		      2 } },
		  default_info },
		{ "keys of 65535 bytes",
		  { { "set_kiv",
		      [](request_message &m) {
			      // The same key serves as MAC here and as modem id in the next step. The entries
			      // do not clash, because one goes into the info document and the other into its
			      // modems member.
			      m.str("mac", longest.c_str())
				      .str("firmware", "x")
				      .str("stable_firmware", "y");
		      },
		      0 },
		    { "set_modems",
		      [](request_message &m) {
			      m.str("id", longest.c_str()).u32("modem_size", 1).str("modem", "m");
		      },
		      0 } },
		  (R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":0,"collect":true,"modems":{")" +
		   longest + R"(":{"modem_size":1,"modem":"m"}},")" + longest +
		   R"(":{"firmware":"x","stable_firmware":"y"}})")
			  .c_str() },
	});
}

TEST_F(Plugin, AScriptSettingAnOverlongMacFailsAndGetInfoStaysValid)
{
	// Single quotes keep the JSON together as one argument when the session splits the line.
	const std::string set_kiv = R"(call zov_fota set_kiv '{"mac":")" + std::string(65536, 'k') +
				    R"(","firmware":"x","stable_firmware":"y"}')";
	const std::string script = std::string(PLUGIN_TEST_DATA_DIR) + "/overlong-mac.txt";
	// The stream is a temporary, so the file is flushed and closed at the end of this statement,
	// before the host process opens it. The refused call stands on both sides of get_info to show
	// that the script goes on after a failure.
	std::ofstream(script) << set_kiv << "\n-S call zov_fota get_info\n" << set_kiv << "\n";

	process_result run = run_process(
		plugin_session_command(ZOV_FOTA_SO, ZOV_FOTA_RECORD, { "script", script }));
	EXPECT_EQ(run.exit_code, 254);
	EXPECT_EQ(run.out, std::string(default_info) + "\n");
	// The error message repeats the argument without its shell quotes. The part from the first
	// brace still ends in the closing quote, which the next statement cuts off before adding the
	// reason.
	const std::string failed =
		"Command failed: ubus call zov_fota set_kiv " + set_kiv.substr(set_kiv.find('{'));
	const std::string refused = failed.substr(0, failed.size() - 1) + " (Invalid argument)\n" +
				    plugin_host::usage_text;
	// Compared inside EXPECT_TRUE so that a failure prints the first 300 characters; EXPECT_EQ
	// would print both texts, each over 130000 bytes long.
	EXPECT_TRUE(run.err == refused + refused) << run.err.substr(0, 300);
}

// What the refusal prevents, shown by putting such an entry in the document
// directly: the device's libraries store the key's length cut to 16 bits, so
// every reply drops the entry and leaves a stray comma, until reset_info.
TEST_F(Plugin, AnEntryUnderA65536ByteKeyCorruptsEveryReply)
{
	const std::string too_long(65536, 'k');
	json_object *entry = json_object_new_object();
	json_object_object_add(entry, "firmware", json_object_new_string("x"));
	json_object_object_add(entry, "stable_firmware", json_object_new_string("y"));
	// Adding hands the entry over to the document, so the test does not release it. The reset_info
	// at the end removes it again.
	ASSERT_EQ(json_object_object_add(plugin_->info_document(), too_long.c_str(), entry), 0);

	const std::string corrupt =
		R"({"fw_size":-1,"fw":"","fw_stable_size":-1,"fw_stable":"","connstate":"","timestamp":0,"collect":true,"modems":{},})";
	EXPECT_EQ(read("get_info"), corrupt);
	// An ordinary update still works and shows up in the reply, but the stray comma stays:
	// updating other members does not mend the document.
	request_message update;
	EXPECT_TRUE(update.add_json(R"({"connstate":"up"})"));
	ASSERT_EQ(call("set_info", update.head()), 0);
	const std::string updated = read("get_info");
	EXPECT_NE(updated.find(R"("connstate":"up")"), std::string::npos);
	EXPECT_EQ(updated.substr(updated.size() - 2), ",}");

	ASSERT_EQ(call("reset_info"), 0);
	EXPECT_EQ(read("get_info"), default_info);
}

TEST_F(Plugin, ModemsDocumentStaysTheInfoMember)
{
	// The refused call comes first because a kiv entry stored under "modems" would replace the
	// member and leave the plug-in's separate pointer naming something else.
	request_message refused;
	EXPECT_TRUE(refused.add_json(R"({"mac":"modems","firmware":"x","stable_firmware":"y"})"));
	ASSERT_EQ(call("set_kiv", refused.head()), 2);
	json_object *member = nullptr;
	ASSERT_TRUE(json_object_object_get_ex(plugin_->info_document(), "modems", &member));
	// Compares addresses, not contents. If the two were different objects, an entry added through
	// the pointer would not appear in get_info.
	EXPECT_EQ(member, plugin_->modems_document());

	ASSERT_EQ(call("reset_info"), 0);
	// Looked up afresh, since the reset may have put a new object in place and the old member
	// pointer could then be stale.
	ASSERT_TRUE(json_object_object_get_ex(plugin_->info_document(), "modems", &member));
	EXPECT_EQ(member, plugin_->modems_document());
}

TEST_F(Plugin, ResetRestoresLoadTimeInfoAndKeepsProcess)
{
	// Covers the ways the info document can change: plain members, a modem entry, a kiv entry that
	// shadows a member and one that adds a key. The shadowed fw has to come back as an empty
	// string in its original place. The process update is there to show that it survives.
	const char *updates[][2] = {
		{ "set_info",
		  R"({"fw":"a","fw_size":5,"connstate":"x","timestamp":5000000000,"collect":false})" },
		{ "set_modems", R"({"id":"1","modem_size":1,"modem":"m"})" },
		{ "set_kiv", R"({"mac":"fw","firmware":"x","stable_firmware":"y"})" },
		{ "set_kiv", R"({"mac":"aa","firmware":"x","stable_firmware":"y"})" },
		{ "set_process", R"({"percents":40,"process":"flash"})" },
	};
	for (auto &u : updates) {
		request_message m;
		EXPECT_TRUE(m.add_json(u[1]));
		ASSERT_EQ(call(u[0], m.head()), 0) << u[0];
	}
	EXPECT_EQ(call("reset_info"), 0);
	EXPECT_EQ(read("get_info"), default_info);
	EXPECT_EQ(read("get_process"), R"({"percents":40,"process":"flash"})");
	// A second reset in a row starts from the defaults and must end there as well.
	EXPECT_EQ(call("reset_info"), 0);
	EXPECT_EQ(read("get_info"), default_info);
}

TEST_F(Plugin, ReplyTooLargeForTheBusIsNotSent)
{
	// Each entry is small enough to be accepted; it is the sum that is too large. 16 firmware
	// strings of 65536 bytes make 1048576, past the limit of 1048564. 20 of 900000 make 18000000,
	// past the 16777216 that 24 bits can count.
	const struct {
		const char *what;
		int entries;
		size_t firmware_size;
	} cases[] = {
		{ "past the bus's limit", 16, 64 * 1024 },
		// On the device converting it would crash the host: nothing is
		// converted.
		{ "past a blob's 24-bit length", 20, 900000 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset_state();
		const std::string firmware(c.firmware_size, 'f');
		for (int i = 0; i < c.entries; i++) {
			request_message m;
			std::string mac = "mac" + std::to_string(i);
			m.str("mac", mac.c_str())
				.str("firmware", firmware.c_str())
				.str("stable_firmware", "s");
			ASSERT_EQ(call("set_kiv", m.head()), 0);
		}
		::testing::internal::CaptureStderr();
		plugin_host::call_result result = plugin_->call("get_info");
		std::string err = ::testing::internal::GetCapturedStderr();
		// The caller gets a status rather than a cut reply, and the next check makes sure that
		// nothing was sent before the size was noticed.
		EXPECT_EQ(result.status, UBUS_STATUS_NO_DATA);
		EXPECT_TRUE(result.replies.empty());
		EXPECT_EQ(err,
			  "zov_fota: reply too large for the bus (over 1048564 bytes), not sent\n");

		// The connection survives: reset_info recovers.
		EXPECT_EQ(call("reset_info"), 0);
		EXPECT_EQ(read("get_info"), default_info);
	}
}

// ------------------------------------------------------------ notifications

// A subscriber of the fixture's own, which keeps each notification as
// "TYPE JSON".
std::vector<std::string> heard;

// The callback is given no pointer of the test's own, so it records into the global vector. The
// type it receives is the name of the method that made the change.
int hear(ubus_context *, ubus_object *, ubus_request_data *, const char *type, blob_attr *msg)
{
	heard.push_back(std::string(type) + " " + json_of(msg));
	return 0;
}

// Adds a subscriber to the shared plug-in. Since that plug-in outlives each test, a subscription
// left behind would affect the tests after it.
class Notifications : public Plugin {
protected:
	void SetUp() override
	{
		// The reset goes first: it calls methods that can notify, so clearing the record
		// afterwards makes each test start with nothing heard.
		Plugin::SetUp();
		heard.clear();
		listener_ = {};
		listener_.cb = hear;
	}

	// Off the bus also when a test stopped while subscribed.
	void TearDown() override { plugin_->unsubscribe(&listener_); }

	// Sends the process argument alone, so percents stays at the 0 from the reset, as the expected
	// notifications show.
	static int set_process(const std::string &process)
	{
		request_message m;
		m.str("process", process.c_str());
		return call("set_process", m.head());
	}

	// The bus connection refers to this object while it is subscribed, so it must be unsubscribed
	// before the fixture is destroyed.
	ubus_subscriber listener_;
};

TEST_F(Notifications, SentOnlyWhileSubscribed)
{
	// A reference, so has_subscribers is read anew at each check and follows the subscription as
	// it comes and goes.
	const ubus_object &object = plugin_->object();
	EXPECT_FALSE(object.has_subscribers);
	EXPECT_EQ(set_process("before"), 0);

	ASSERT_TRUE(plugin_->subscribe(&listener_));
	EXPECT_TRUE(object.has_subscribers);
	EXPECT_EQ(set_process("during"), 0);

	ASSERT_EQ(ubus_unsubscribe(plugin_->host().context(), &listener_, object.id), 0);
	EXPECT_FALSE(object.has_subscribers);
	EXPECT_EQ(set_process("after"), 0);

	// Three calls succeeded but one was heard, while the reply below holds the value of the last:
	// the subscription decides on sending, not on storing.
	EXPECT_EQ(heard,
		  std::vector<std::string>({ R"(set_process {"percents":0,"process":"during"})" }));
	EXPECT_EQ(read("get_process"), R"({"percents":0,"process":"after"})");
}

// The bus limit holds for the notification as a subscriber receives it: its
// head, object id, type and data, libubus's no-reply attribute (8 bytes) and
// the bus daemon's user and group of the sender (24 bytes for root).
// {"percents":0,"process":S} as set_process goes out takes 100 bytes of it
// for root besides S and its NUL padded, so S may have 1048475 bytes; one
// more would never arrive, and from 1048500 on the device's libubus would
// crash the host (the stand-in aborts). The request that sets such an S (48
// bytes besides it) fits.
TEST_F(Notifications, OneTheBusCouldNotDeliverIsNotSentAndTheCallStands)
{
	// Without a subscriber nothing is even built, so nothing is refused.
	::testing::internal::CaptureStderr();
	// This is 36 bytes more than root could have delivered, yet the call succeeds silently, as the
	// size check belongs to building the notification.
	EXPECT_EQ(set_process(std::string(1048511, 'p')), 0);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

	ASSERT_TRUE(plugin_->subscribe(&listener_));
	// The limit of 1048475 assumes the 24 bytes that root's user and group take. Under an account
	// whose attributes take 32 bytes, the largest value drops by 8 to 1048467.
	const size_t largest = 1048475 - (sender_attributes_size() - 24);
	const std::string refused = "zov_fota: set_process notification too large for the bus "
				    "(over 1048576 bytes with what the bus adds), not sent\n";
	const struct {
		size_t length;
		// How many notifications must arrive: the first length is delivered and those above it are
		// not. This member hides no global inside the loop, where it is reached through c.
		size_t heard;
		std::string err;
	} cases[] = {
		{ largest, 1, "" },
		{ largest + 1, 0, refused },
		{ 1048503, 0, refused },
		{ 1048507, 0, refused },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.length);
		heard.clear();
		const std::string process(c.length, 'p');
		::testing::internal::CaptureStderr();
		EXPECT_EQ(set_process(process), 0);
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
		EXPECT_EQ(heard.size(), c.heard);
		json_object *stored = nullptr;
		// Read from the document and not through get_process, so the check of what was stored does
		// not depend on a reply of that size fitting the bus.
		ASSERT_TRUE(
			json_object_object_get_ex(plugin_->process_document(), "process", &stored));
		EXPECT_EQ(json_object_get_string_len(stored), (int) c.length);
	}
	// The connection stands.
	heard.clear();
	EXPECT_EQ(set_process("small"), 0);
	EXPECT_EQ(heard,
		  std::vector<std::string>({ R"(set_process {"percents":0,"process":"small"})" }));
}

// Sessions through plugin-host, each from the load-time state: a subscriber,
// then calls, and what it all prints. Every call that changes state shows
// as the CLI prints a notification, between the replies around it.
TEST(NotificationSession, EachChangeAsTheCliPrintsIt)
{
	// The CLI wraps a notification as an object with the type as its key, and reset_info sends the
	// whole info document as the data.
	const std::string default_notified =
		std::string("{ \"reset_info\": ") + default_info + " }\n";
	const struct {
		const char *what;
		// CLI lines appended to the subscribe line that the loop puts first, so a case that
		// subscribes again has two subscribers.
		std::string calls;
		std::string out;
	} cases[] = {
		{ "set_process: the process document as it now stands",
		  "call zov_fota set_process '{\"percents\":10,\"process\":\"download\"}'\n"
		  "call zov_fota set_process '{\"percents\":55}'\n"
		  "call zov_fota set_process '{\"process\":\"flash\"}'\n",
		  "{ \"set_process\": {\"percents\":10,\"process\":\"download\"} }\n"
		  "{ \"set_process\": {\"percents\":55,\"process\":\"download\"} }\n"
		  "{ \"set_process\": {\"percents\":55,\"process\":\"flash\"} }\n" },
		{ "set_process that sets nothing sends nothing",
		  "call zov_fota set_process '{}'\n"
		  "call zov_fota set_process '{\"percents\":\"60\",\"process\":7}'\n",
		  "" },
		{ "set_info: the members it set, in the document's order",
		  "call zov_fota set_info '{\"collect\":false,\"fw\":\"fw-2.0.bin\",\"timestamp\":5000000000,\"fw_size\":\"12\"}'\n",
		  "{ \"set_info\": {\"fw\":\"fw-2.0.bin\",\"timestamp\":5000000000,\"collect\":false} }\n" },
		{ "set_info that sets nothing sends nothing",
		  "call zov_fota set_info '{}'\n"
		  "call zov_fota set_info '{\"modems\":\"x\",\"percents\":5,\"collect\":1}'\n",
		  "" },
		{ "an emptied string is told as set",
		  "call zov_fota set_info '{\"connstate\":\"connecting-to-the-server\"}'\n"
		  "call zov_fota set_info '{\"connstate\":\"\"}'\n",
		  "{ \"set_info\": {\"connstate\":\"connecting-to-the-server\"} }\n"
		  "{ \"set_info\": {\"connstate\":\"\"} }\n" },
		{ "a kiv entry named fw: set_info leaves that member out, or sends nothing",
		  "call zov_fota set_kiv '{\"mac\":\"fw\",\"firmware\":\"x\",\"stable_firmware\":\"y\"}'\n"
		  "call zov_fota set_info '{\"fw\":\"z\",\"connstate\":\"up\"}'\n"
		  "call zov_fota set_info '{\"fw\":\"z\"}'\n",
		  "{ \"set_kiv\": {\"fw\":{\"firmware\":\"x\",\"stable_firmware\":\"y\"}} }\n"
		  "{ \"set_info\": {\"connstate\":\"up\"} }\n" },
		{ "set_modems: the entry under its id, or under default",
		  "call zov_fota set_modems '{\"id\":\"1\",\"modem_size\":4096,\"modem\":\"m1.bin\",\"modem_version\":\"1.0.2\"}'\n"
		  "call zov_fota set_modems '{\"modem_size\":2048,\"modem\":\"m2.bin\"}'\n"
		  "call zov_fota set_modems '{\"id\":\"1\",\"modem_size\":1,\"modem\":\"m3.bin\"}'\n",
		  "{ \"set_modems\": {\"1\":{\"modem_size\":4096,\"modem\":\"m1.bin\",\"modem_version\":\"1.0.2\"}} }\n"
		  "{ \"set_modems\": {\"default\":{\"modem_size\":2048,\"modem\":\"m2.bin\"}} }\n"
		  "{ \"set_modems\": {\"1\":{\"modem_size\":1,\"modem\":\"m3.bin\"}} }\n" },
		{ "set_kiv: the entry as stored under its MAC, new or replaced",
		  "call zov_fota set_kiv '{\"mac\":\"aa:bb\",\"firmware\":\"k1\",\"stable_firmware\":\"k0\"}'\n"
		  "call zov_fota set_kiv '{\"stable_firmware\":\"k1\",\"mac\":\"aa:bb\",\"firmware\":\"k2\"}'\n",
		  "{ \"set_kiv\": {\"aa:bb\":{\"firmware\":\"k1\",\"stable_firmware\":\"k0\"}} }\n"
		  "{ \"set_kiv\": {\"aa:bb\":{\"firmware\":\"k2\",\"stable_firmware\":\"k1\"}} }\n" },
		{ "a failed call sends nothing",
		  "-S call zov_fota set_modems '{\"modem\":\"m\"}'\n"
		  "-S call zov_fota set_kiv '{\"mac\":\"aa\",\"firmware\":\"k1\"}'\n"
		  "-S call zov_fota set_kiv '{\"mac\":\"modems\",\"firmware\":\"x\",\"stable_firmware\":\"y\"}'\n"
		  "-S call zov_fota nosuch '{\"percents\":1}'\n",
		  "" },
		{ "reset_info: the info document after the reset, however it was before",
		  "call zov_fota reset_info\n"
		  "call zov_fota set_kiv '{\"mac\":\"aa\",\"firmware\":\"k1\",\"stable_firmware\":\"k0\"}'\n"
		  "call zov_fota reset_info\n",
		  default_notified +
			  "{ \"set_kiv\": {\"aa\":{\"firmware\":\"k1\",\"stable_firmware\":\"k0\"}} }\n" +
			  default_notified },
		{ "read methods send nothing; notifications fall between the replies",
		  "-S call zov_fota get_process\n"
		  "call zov_fota set_process '{\"percents\":20}'\n"
		  "-S call zov_fota get_process\n"
		  "call zov_fota set_process '{\"percents\":30}'\n",
		  std::string(default_process) +
			  "\n"
			  "{ \"set_process\": {\"percents\":20,\"process\":\"\"} }\n"
			  "{\"percents\":20,\"process\":\"\"}\n"
			  "{ \"set_process\": {\"percents\":30,\"process\":\"\"} }\n" },
		{ "two subscribers print a line each",
		  "-S subscribe zov_fota\n"
		  "call zov_fota set_process '{\"percents\":40}'\n",
		  "{ \"set_process\": {\"percents\":40,\"process\":\"\"} }\n"
		  "{ \"set_process\": {\"percents\":40,\"process\":\"\"} }\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The script command is given no file name, so the lines go in as the process's input.
		// Update methods send no reply, so what they print here is their notifications.
		process_result run = run_process(
			plugin_session_command(ZOV_FOTA_SO, ZOV_FOTA_RECORD, { "script" }),
			"subscribe zov_fota\n" + c.calls);
		EXPECT_EQ(run.out, c.out);
		// Also holds for the case with failing calls: they use -S, which keeps the CLI from
		// printing the error and usage text.
		EXPECT_EQ(run.err, "");
	}
}

TEST(NotificationSession, NoneWithoutASubscriber)
{
	// Each of these calls would print a line if anyone were subscribed, so empty output is enough
	// to show that nothing was sent.
	const std::string calls =
		"call zov_fota set_process '{\"percents\":10}'\n"
		"call zov_fota set_kiv '{\"mac\":\"aa\",\"firmware\":\"k1\",\"stable_firmware\":\"k0\"}'\n"
		"call zov_fota reset_info\n";
	const struct {
		const char *what;
		std::string script;
		std::string err;
	} cases[] = {
		{ "nobody subscribed", calls, "" },
		{ "the subscribe line failed part way", "subscribe zov_fota nosuch\n" + calls,
		  "Error while registering for event 'nosuch': Not found\n" },
	};
	// In the second case zov_fota is named before the unknown object, yet the calls after it print
	// nothing: a subscribe that fails part way must not leave the first subscription standing.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		process_result run = run_process(
			plugin_session_command(ZOV_FOTA_SO, ZOV_FOTA_RECORD, { "script" }),
			c.script);
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, c.err);
		EXPECT_EQ(run.exit_code, 0);
	}
}

// What the demo prints, traces and replies on one stream, in a host of its
// own as the demo runs it, with the plug-in at so found by its record.
void expect_demo_session(const char *record, const char *so)
{
	// Error output goes into the same stream as normal output, so the comparison also covers the
	// order of traces, replies and messages.
	process_result session =
		run_process(plugin_session_command(so, record, { "script", "-x", DEMO_SESSION }),
			    "", { {}, {}, error_output::with_output });
	EXPECT_EQ(session.exit_code, 0);
	// A file that cannot be opened leaves the expected text empty, so the comparison fails instead
	// of being skipped.
	std::ifstream expected_file(DEMO_SESSION_EXPECTED);
	std::stringstream expected;
	expected << expected_file.rdbuf();
	EXPECT_EQ(with_ids_masked(session.out), expected.str());
}

TEST(DemoSession, PrintsEachCommandBeforeItsReply)
{
	expect_demo_session(ZOV_FOTA_RECORD, ZOV_FOTA_SO);
}

// Built with the record under the other name, the plug-in serves the same
// session to a host that looks that name up, and a host looking up another
// name does not find it.
TEST(PluginRecord, TheOtherNameServesTheDemoSession)
{
	expect_demo_session(OTHER_RECORD, OTHER_RECORD_SO);

	// The reverse lookup: this plug-in carries the other record name, so a host asking for the
	// usual one must stop with an error before it runs the list command.
	process_result run =
		run_process(plugin_session_command(OTHER_RECORD_SO, ZOV_FOTA_RECORD, { "list" }));
	EXPECT_EQ(run.exit_code, 1);
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.err, std::string("plugin-host: ") + OTHER_RECORD_SO +
				   ": no " ZOV_FOTA_RECORD " record\n");
}

// The child folds three checks into its exit code: init returns 0 although the operations table is
// null, the bus then knows an object named zov_fota, and the info document prints as the load-time
// text. A null dereference in init would end the child by a signal, which ExitedWithCode(0) does
// not accept.
TEST_F(Plugin, InitWithoutOperationsTable)
{
	// In a child, so that the process's own documents stay untouched.
	EXPECT_EXIT(
		{
			auto *record = static_cast<rpc_plugin *>(plugin_->symbol(ZOV_FOTA_RECORD));
			ubus_context *ctx = ubus_connect(nullptr);
			int rc = record->init(nullptr, ctx);
			uint32_t id = 0;
			_exit(rc == 0 && ubus_lookup_id(ctx, "zov_fota", &id) == 0 &&
					      json_object_to_json_string_ext(
						      plugin_->info_document(),
						      JSON_C_TO_STRING_PLAIN) ==
						      std::string(default_info)
				      ? 0
				      : 1);
		},
		::testing::ExitedWithCode(0), "");
}

}  // namespace
