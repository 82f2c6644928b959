// The document methods against the platform work they cannot avoid: a reply
// is at least blobmsg_add_object of the document, an update at least
// blobmsg_parse of its message, an insert at least json-c's own add and
// delete on an object of the same size. A notification is paid for only
// while someone subscribes: set_process with one subscriber against none, and
// none against another build of the plug-in (FOTA_BENCH_BASELINE names its
// zov_fota.so, one built without notifications, say). Before the timings, the
// host's memory for 1000 modem and 1000 kiv entries against the bytes they
// hold.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <array>
#include <string>

#include <benchmark/benchmark.h>

#include "fota_session.h"
#include "fota_state.h"
#include "ratio_table.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

constexpr size_t entry_counts[] = { 0, 10, 100, 1000 };
constexpr size_t memory_entry_count = 1000;

// Keys that no filled document holds, inserted and deleted again each
// iteration so that the document keeps its size.
constexpr char new_modem_id[] = "modem-new";
constexpr char new_kiv_mac[] = "02:00:00:00:ff:ff";

fota_session session;
// Another build of the plug-in when FOTA_BENCH_BASELINE names one.
fota_session baseline;

// Fills the documents for a benchmark; false (with the run marked failed)
// when the plug-in refused.
bool prepare(benchmark::State &state, size_t entries)
{
	if (session.reset_with_entries(entries))
		return true;
	state.SkipWithError("filling the documents failed");
	return false;
}

size_t reply_bytes(json_object *doc)
{
	blob_buffer reply;
	blob_buf_init(reply.get(), 0);
	blobmsg_add_object(reply.get(), doc);
	return blob_pad_len(reply.head());
}

void get_info_call(benchmark::State &state, size_t entries)
{
	if (!prepare(state, entries))
		return;
	request_message empty;
	for (auto _ : state)
		expect_ok(state, session.call("get_info", empty.head()));
	state.counters["reply_bytes"] = (double) reply_bytes(session.info_document());
}

void get_info_floor(benchmark::State &state, size_t entries)
{
	if (!prepare(state, entries))
		return;
	for (auto _ : state) {
		blob_buffer reply;
		blob_buf_init(reply.get(), 0);
		benchmark::DoNotOptimize(blobmsg_add_object(reply.get(), session.info_document()));
	}
	state.counters["reply_bytes"] = (double) reply_bytes(session.info_document());
}

void set_info_call(benchmark::State &state)
{
	if (!prepare(state, 0))
		return;
	request_message msg;
	build_set_info(msg);
	for (auto _ : state)
		expect_ok(state, session.call("set_info", msg.head()));
}

// A subscriber that takes each notification and does nothing with it: what
// is left is the plug-in's work and the bus's delivery.
int ignore_notification(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
			const char *, struct blob_attr *)
{
	return 0;
}

// set_process with one subscriber or none, on the plug-in under test or,
// for the cost without subscribers, on another build of it.
void set_process_call(benchmark::State &state, fota_session *target, bool subscribed)
{
	request_message msg;
	build_set_process(msg);
	struct ubus_subscriber subscriber = {};
	subscriber.cb = ignore_notification;
	if (subscribed && !target->subscribe(&subscriber)) {
		state.SkipWithError("the bus refused the subscriber");
		return;
	}
	for (auto _ : state)
		expect_ok(state, target->call("set_process", msg.head()));
	if (subscribed)
		target->unsubscribe(&subscriber);
}

// Room for what blobmsg_parse fills in for a method's policy.
using parsed_arguments = std::array<struct blob_attr *, 16>;

// The method as the plug-in registered it; nullptr, with the run marked
// failed, when it has no such method or its policy outgrows parsed_arguments.
const struct ubus_method *policy_for(benchmark::State &state, const char *method)
{
	const struct ubus_method *handler = session.method(method);
	if (handler && (size_t) handler->n_policy <= parsed_arguments().size())
		return handler;
	state.SkipWithError("no such method or too large a policy");
	return nullptr;
}

// What every handler with arguments does first.
void parse_floor(benchmark::State &state, const char *method, const request_message &msg)
{
	const struct ubus_method *handler = policy_for(state, method);
	if (!handler)
		return;
	parsed_arguments tb;
	for (auto _ : state) {
		blobmsg_parse(handler->policy, handler->n_policy, tb.data(), blob_data(msg.head()),
			      blob_len(msg.head()));
		benchmark::DoNotOptimize(tb);
	}
}

void set_info_parse_floor(benchmark::State &state)
{
	request_message msg;
	build_set_info(msg);
	parse_floor(state, "set_info", msg);
}

// The parse, then per present argument json-c's lookup of the member by its
// name and its typed setter: the least an update in place can do.
void set_info_json_floor(benchmark::State &state)
{
	if (!prepare(state, 0))
		return;
	const struct ubus_method *handler = policy_for(state, "set_info");
	if (!handler)
		return;
	request_message msg;
	build_set_info(msg);
	parsed_arguments tb;
	for (auto _ : state) {
		blobmsg_parse(handler->policy, handler->n_policy, tb.data(), blob_data(msg.head()),
			      blob_len(msg.head()));
		for (int i = 0; i < handler->n_policy; i++) {
			json_object *member;
			if (!tb[i] || !json_object_object_get_ex(session.info_document(),
								 handler->policy[i].name, &member))
				continue;
			switch (handler->policy[i].type) {
			case BLOBMSG_TYPE_INT32:
				json_object_set_int(member, (int32_t) blobmsg_get_u32(tb[i]));
				break;
			case BLOBMSG_TYPE_STRING:
				json_object_set_string(member, blobmsg_get_string(tb[i]));
				break;
			case BLOBMSG_TYPE_INT64:
				json_object_set_uint64(member, blobmsg_get_u64(tb[i]));
				break;
			default:
				json_object_set_boolean(member, blobmsg_get_u8(tb[i]) != 0);
				break;
			}
		}
	}
}

// An entry as the message describes it, and the key it goes under.
using entry_builder = json_object *(*) (struct blob_attr **tb, const char **key);

json_object *modem_entry(struct blob_attr **tb, const char **key)
{
	json_object *entry = json_object_new_object();
	json_object_object_add(entry, "modem_size",
			       json_object_new_int((int32_t) blobmsg_get_u32(tb[SET_MODEMS_MODEM_SIZE])));
	json_object_object_add(entry, "modem",
			       json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM])));
	json_object_object_add(entry, "modem_version",
			       json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM_VERSION])));
	*key = blobmsg_get_string(tb[SET_MODEMS_ID]);
	return entry;
}

json_object *kiv_entry(struct blob_attr **tb, const char **key)
{
	json_object *entry = json_object_new_object();
	json_object_object_add(entry, "firmware",
			       json_object_new_string(blobmsg_get_string(tb[SET_KIV_FIRMWARE])));
	json_object_object_add(entry, "stable_firmware",
			       json_object_new_string(blobmsg_get_string(tb[SET_KIV_STABLE_FIRMWARE])));
	*key = blobmsg_get_string(tb[SET_KIV_MAC]);
	return entry;
}

// An entry that set_modems or set_kiv inserts, where it goes, and how the
// floor builds the same entry.
struct insert_case {
	const char *method;
	const char *new_key;
	size_t (*build)(request_message &msg, const char *key, size_t n);
	json_object *(*document)();
	entry_builder entry;
};

const insert_case modem_insert = {
	"set_modems", new_modem_id, build_set_modems,
	[] { return session.modems_document(); }, modem_entry,
};
const insert_case kiv_insert = {
	"set_kiv", new_kiv_mac, build_set_kiv,
	[] { return session.info_document(); }, kiv_entry,
};

void insert_call(benchmark::State &state, const insert_case &insert, size_t entries)
{
	if (!prepare(state, entries))
		return;
	request_message msg;
	insert.build(msg, insert.new_key, entries);
	for (auto _ : state) {
		expect_ok(state, session.call(insert.method, msg.head()));
		json_object_object_del(insert.document(), insert.new_key);
	}
}

void insert_parse_floor(benchmark::State &state, const insert_case &insert)
{
	request_message msg;
	insert.build(msg, insert.new_key, 0);
	parse_floor(state, insert.method, msg);
}

// The parse, then json-c building the same entry, adding it to a plain copy
// of the document the handler inserts into, and deleting it again.
void insert_json_floor(benchmark::State &state, const insert_case &insert, size_t entries)
{
	if (!prepare(state, entries))
		return;
	const struct ubus_method *handler = policy_for(state, insert.method);
	if (!handler)
		return;
	request_message msg;
	insert.build(msg, insert.new_key, entries);
	json_ref copy;
	json_object *doc_copy = nullptr;
	if (json_object_deep_copy(insert.document(), &doc_copy, nullptr) != 0) {
		state.SkipWithError("no copy of the document");
		return;
	}
	copy.reset(doc_copy);
	parsed_arguments tb;
	for (auto _ : state) {
		blobmsg_parse(handler->policy, handler->n_policy, tb.data(), blob_data(msg.head()),
			      blob_len(msg.head()));
		const char *key;
		json_object *entry = insert.entry(tb.data(), &key);
		json_object_object_add(copy.get(), key, entry);
		json_object_object_del(copy.get(), key);
	}
}

std::string entries_label(size_t entries)
{
	return entries == 0 ? "default document"
			    : std::to_string(entries) + " modem + " + std::to_string(entries) +
				      " kiv entries";
}

std::string among(size_t entries)
{
	return entries == 0 ? "into the empty document" : "among " + std::to_string(entries) + " entries";
}

void register_benchmarks(std::vector<ratio_row> &rows)
{
	using benchmark::RegisterBenchmark;
	for (size_t entries : entry_counts) {
		std::string name = "get_info/" + std::to_string(entries);
		RegisterBenchmark(name.c_str(), get_info_call, entries);
		RegisterBenchmark(("floor:" + name).c_str(), get_info_floor, entries);
		rows.push_back({ "get_info, " + entries_label(entries), name,
				 "blobmsg_add_object into a fresh buffer", "floor:" + name, 1.3 });
	}
	// Linear growth keeps the cost per reply byte from rising with the size.
	for (size_t entries : { (size_t) 10, (size_t) 100 })
		rows.push_back({ "get_info per reply byte, 1000 entries", "get_info/1000",
				 "the same at " + std::to_string(entries),
				 "get_info/" + std::to_string(entries), 1.3, "reply_bytes" });

	RegisterBenchmark("set_info", set_info_call);
	RegisterBenchmark("floor:set_info", set_info_parse_floor);
	RegisterBenchmark("floor:json:set_info", set_info_json_floor);
	rows.push_back({ "set_info, all seven arguments", "set_info",
			 "blobmsg_parse, same message and policy", "floor:set_info", 2.0 });
	rows.push_back({ "set_info, all seven arguments", "set_info",
			 "parse + json-c lookup and set per member", "floor:json:set_info", 0 });

	RegisterBenchmark("set_process", set_process_call, &session, false);
	RegisterBenchmark("set_process/subscribed", set_process_call, &session, true);
	rows.push_back({ "set_process, one subscriber", "set_process/subscribed",
			 "set_process, no subscriber", "set_process", 2.0 });
	if (getenv("FOTA_BENCH_BASELINE")) {
		RegisterBenchmark("baseline:set_process", set_process_call, &baseline, false);
		rows.push_back({ "set_process, no subscriber", "set_process",
				 "the same, FOTA_BENCH_BASELINE's build", "baseline:set_process", 1.05 });
	}

	for (const insert_case *insert : { &modem_insert, &kiv_insert }) {
		std::string method = insert->method;
		RegisterBenchmark(("floor:parse:" + method).c_str(), insert_parse_floor, *insert);
		for (size_t entries : entry_counts) {
			std::string name = method + "/" + std::to_string(entries);
			RegisterBenchmark(name.c_str(), insert_call, *insert, entries);
			RegisterBenchmark(("floor:json:" + name).c_str(), insert_json_floor, *insert,
					  entries);
		}
		rows.push_back({ method + ", new entry into the empty document", method + "/0",
				 "blobmsg_parse, same message and policy", "floor:parse:" + method, 0 });
		for (size_t entries : entry_counts)
			rows.push_back({ method + ", new entry " + among(entries),
					 method + "/" + std::to_string(entries),
					 "parse + json-c add/del, plain copy",
					 "floor:json:" + method + "/" + std::to_string(entries), 0 });
	}
}

struct memory_use {
	size_t heap_bytes;  // allocated and not freed
	long peak_rss_kib;
};

memory_use memory_now()
{
	struct mallinfo2 heap = mallinfo2();
	struct rusage usage = {};
	getrusage(RUSAGE_SELF, &usage);
	return { heap.uordblks + heap.hblkhd, usage.ru_maxrss };
}

// Runs before any benchmark, while the process's peak is still the host's.
bool measure_memory(std::vector<table_line> &ratios)
{
	size_t stored = 0;
	request_message empty;
	const memory_use before = memory_now();
	if (!session.reset_with_entries(memory_entry_count, &stored) || stored == 0)
		return false;
	const memory_use filled = memory_now();
	if (session.call("get_info", empty.head()) != UBUS_STATUS_OK)
		return false;
	const memory_use replied = memory_now();
	if (!session.reset_with_entries(0))
		return false;

	ratios.push_back({ "heap in use (mallinfo2), " + entries_label(memory_entry_count),
			   "bytes of their keys and values",
			   (double) (filled.heap_bytes - before.heap_bytes) / (double) stored, 0 });
	ratios.push_back({ "peak RSS growth (ru_maxrss), the same and one get_info",
			   "bytes of their keys and values",
			   (double) (replied.peak_rss_kib - before.peak_rss_kib) * 1024 / (double) stored,
			   0 });
	return true;
}

}  // namespace

int main(int argc, char **argv)
{
	plugin_host::prepare_process();
	if (!session.open(FOTA_PLUGIN_PATH, FOTA_PLUGIN_RECORD_NAME))
		return 1;
	if (const char *other = getenv("FOTA_BENCH_BASELINE")) {
		if (!baseline.open(other, FOTA_PLUGIN_RECORD_NAME))
			return 1;
	}
	std::vector<table_line> memory;
	if (!measure_memory(memory)) {
		fputs("filling the documents for the memory figures failed\n", stderr);
		return 1;
	}
	std::vector<ratio_row> rows;
	register_benchmarks(rows);
	return run_ratio_table(argc, argv, 0.02, rows, memory);
}
