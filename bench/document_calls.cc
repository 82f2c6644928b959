// SPDX-License-Identifier: ISC
// The document methods against the platform work they cannot avoid: a reply
// is at least blobmsg_add_object of the document into a buffer of the
// reply's size, and its send over the same bus, an update at least
// blobmsg_parse of its message. An insert is measured against itself: into a
// document of 10,000 entries against into an empty one. A notification is
// paid for only while someone subscribes: set_process with one subscriber
// against none, and none against another build of the plug-in
// (FOTA_BENCH_BASELINE names its zov_fota.so, one built without
// notifications, say). Before the timings, the heap that kiv entries take
// against json-c's own cost for the same objects.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fota_session.h"
#include "methods.h"
#include "ratio_table.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

// Entries of a get_info document, half modem and half kiv entries: 10,000
// short ones come to about what the bus carries in one reply.
constexpr size_t reply_entry_counts[] = { 0, 10, 100, 1000, 10000 };
// Where a reply's growth by 256 bytes at a time is compared with its one
// allocation.
constexpr size_t growth_entry_counts[] = { 1000, 10000 };
// Entries already in the document an insert goes into, against none.
constexpr size_t filled_entry_count = 10000;
constexpr size_t memory_entry_count = 10000;

// Keys that no filled document holds, inserted and deleted again so that
// the document keeps its size: several in turn, since how far from its hash
// slot a key lands differs from key to key.
constexpr size_t new_key_count = 64;

std::string new_modem_id(size_t i)
{
	return "modem-new-" + std::to_string(i);
}

std::string new_kiv_mac(size_t i)
{
	char mac[32];
	snprintf(mac, sizeof mac, "02:00:00:01:00:%02zx", i);
	return mac;
}

loaded_plugin session;
// Another build of the plug-in when FOTA_BENCH_BASELINE names one.
loaded_plugin baseline;

// Fills the documents for a benchmark; false (with the run marked failed)
// when the plug-in refused.
bool prepare(benchmark::State &state, size_t modems, size_t kivs)
{
	if (reset_with_entries(session, modems, kivs))
		return true;
	state.SkipWithError("filling the documents failed");
	return false;
}

// An info document of the plug-in's making, and its modems document.
struct held_documents {
	json_object *info;
	json_object *modems;
};

// The get_info document of each size, built once and lent to the plug-in
// for each benchmark of that size, so that a call and its floor convert the
// very same objects: a document built anew lies elsewhere in memory, which
// moved a large reply's time by more than the figures compare. Held to the
// end of the program.
std::map<size_t, held_documents> reply_documents;

class lent_reply_document {
public:
	lent_reply_document(benchmark::State &state, size_t entries)
	{
		auto held = reply_documents.find(entries);
		if (held == reply_documents.end()) {
			if (!prepare(state, entries / 2, entries - entries / 2))
				return;
			held = reply_documents
				       .insert({ entries,
						 { session.info_document(),
						   session.modems_document() } })
				       .first;
		}
		session.set_documents(held->second.info, held->second.modems);
		lent_ = true;
	}
	// Taken back, so that the plug-in's next reset_info releases none of them.
	~lent_reply_document() { session.set_documents(nullptr, nullptr); }
	lent_reply_document(const lent_reply_document &) = delete;
	lent_reply_document &operator=(const lent_reply_document &) = delete;

	explicit operator bool() const { return lent_; }

private:
	bool lent_ = false;
};

size_t reply_bytes(json_object *doc)
{
	blob_buffer reply;
	blob_buf_init(reply.get(), 0);
	blobmsg_add_object(reply.get(), doc);
	return blob_pad_len(reply.head());
}

void get_info_call(benchmark::State &state, size_t entries)
{
	const lent_reply_document lent(state, entries);
	if (!lent)
		return;
	request_message empty;
	for (auto _ : state)
		expect_ok(state, session.status_of("get_info", empty.head()));
	state.counters["reply_bytes"] = (double) reply_bytes(session.info_document());
}

// The reply's size, for the floor that knows it without working it out.
size_t floor_reply_size;

// The info document as a reply, sent to the caller: converted into a buffer
// grown once to the reply's size, or growing as libubox grows it, 256 bytes
// at a time, as the conversion goes (what get_info did before it worked out
// the size first).
void send_info(struct ubus_context *ctx, struct ubus_request_data *req, bool grown_once)
{
	blob_buffer reply;
	blob_buf_init(reply.get(), 0);
	if (grown_once && floor_reply_size > (size_t) reply.get()->buflen)
		blob_buf_grow(reply.get(), (int) (floor_reply_size - reply.get()->buflen));
	blobmsg_add_object(reply.get(), session.info_document());
	ubus_send_reply(ctx, req, reply.head());
}

int reply_grown_once(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
		     const char *, struct blob_attr *)
{
	send_info(ctx, req, true);
	return UBUS_STATUS_OK;
}

int reply_in_steps(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
		   const char *, struct blob_attr *)
{
	send_info(ctx, req, false);
	return UBUS_STATUS_OK;
}

// The floors of a reply, called through the same bus as the plug-in, so that
// the dispatch and the send cost both sides the same.
const struct ubus_method reply_floor_methods[] = {
	UBUS_METHOD_NOARG("grown_once", reply_grown_once),
	UBUS_METHOD_NOARG("in_steps", reply_in_steps),
};

struct ubus_object_type reply_floor_type = {
	.name = "bench-reply-floor",
	.id = 0,
	.methods = reply_floor_methods,
	.n_methods = ARRAY_SIZE(reply_floor_methods),
};

struct ubus_object reply_floor = {
	.avl = {},
	.name = "bench.reply_floor",
	.id = 0,
	.path = nullptr,
	.type = &reply_floor_type,
	.subscribe_cb = nullptr,
	.has_subscribers = false,
	.methods = reply_floor_methods,
	.n_methods = ARRAY_SIZE(reply_floor_methods),
};

void reply_floor_call(benchmark::State &state, size_t entries, const char *method)
{
	const lent_reply_document lent(state, entries);
	if (!lent)
		return;
	floor_reply_size = reply_bytes(session.info_document());
	request_message empty;
	for (auto _ : state)
		expect_ok(state, session.status_of(reply_floor, method, empty.head()));
	state.counters["reply_bytes"] = (double) floor_reply_size;
}

void set_info_call(benchmark::State &state)
{
	if (!prepare(state, 0, 0))
		return;
	request_message msg;
	build_set_info(msg);
	for (auto _ : state)
		expect_ok(state, session.status_of("set_info", msg.head()));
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
void set_process_call(benchmark::State &state, loaded_plugin *target, bool subscribed)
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
		expect_ok(state, target->status_of("set_process", msg.head()));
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
	if (!prepare(state, 0, 0))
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
			case BLOBMSG_CAST_INT64:
				json_object_set_uint64(member, (uint64_t) blobmsg_cast_s64(tb[i]));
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

// The least json-c does to add a member to an object just made, under a
// literal name: neither looks the name up nor copies it.
void add_named(json_object *entry, const char *literal, json_object *value)
{
	json_object_object_add_ex(entry, literal, value,
				  JSON_C_OBJECT_ADD_KEY_IS_NEW | JSON_C_OBJECT_ADD_CONSTANT_KEY);
}

json_object *modem_entry(struct blob_attr **tb, const char **key)
{
	json_object *entry = json_object_new_object();
	add_named(entry, "modem_size",
		  json_object_new_int((int32_t) blobmsg_get_u32(tb[SET_MODEMS_MODEM_SIZE])));
	add_named(entry, "modem", json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM])));
	add_named(entry, "modem_version",
		  json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM_VERSION])));
	*key = blobmsg_get_string(tb[SET_MODEMS_ID]);
	return entry;
}

json_object *kiv_entry(struct blob_attr **tb, const char **key)
{
	json_object *entry = json_object_new_object();
	add_named(entry, "firmware",
		  json_object_new_string(blobmsg_get_string(tb[SET_KIV_FIRMWARE])));
	add_named(entry, "stable_firmware",
		  json_object_new_string(blobmsg_get_string(tb[SET_KIV_STABLE_FIRMWARE])));
	*key = blobmsg_get_string(tb[SET_KIV_MAC]);
	return entry;
}

// An entry that set_modems or set_kiv inserts, where it goes, and how the
// floor builds the same entry.
struct insert_case {
	const char *method;
	std::string (*new_key)(size_t i);
	size_t (*build)(request_message &msg, const char *key, size_t n);
	json_object *(*document)();
	entry_builder entry;
	// A document of count entries of the kind inserted.
	bool (*fill)(size_t count);
};

const insert_case modem_insert = {
	"set_modems",     new_modem_id,
	build_set_modems, [] { return session.modems_document(); },
	modem_entry,      [](size_t count) { return reset_with_entries(session, count, 0); },
};
const insert_case kiv_insert = {
	"set_kiv",     new_kiv_mac,
	build_set_kiv, [] { return session.info_document(); },
	kiv_entry,     [](size_t count) { return reset_with_entries(session, 0, count); },
};

bool prepare_insert(benchmark::State &state, const insert_case &insert, size_t entries)
{
	if (insert.fill(entries) &&
	    (size_t) json_object_object_length(insert.document()) >= entries)
		return true;
	state.SkipWithError("filling the documents failed");
	return false;
}

// The messages that insert the new keys, in turn.
struct new_entries {
	std::vector<std::string> keys;
	std::vector<std::unique_ptr<request_message>> messages;
};

new_entries new_entries_of(const insert_case &insert)
{
	new_entries fresh;
	for (size_t i = 0; i < new_key_count; i++) {
		fresh.keys.push_back(insert.new_key(i));
		fresh.messages.push_back(std::make_unique<request_message>());
		insert.build(*fresh.messages.back(), fresh.keys.back().c_str(), i);
	}
	return fresh;
}

// Inserts are timed in batches of this many, so that the clock's readings
// around a batch cost under 5% of it: an insert takes some 160 ns, a reading
// some 20.
constexpr size_t insert_batch = 16;

// Each iteration times a batch of inserts of the next new keys, in turn,
// into a document of entries entries. Into a filled document the batch goes
// into the one document and is deleted again outside the time. Into an empty
// one each insert goes into a document of its own, made by reset_info
// outside the time and handed to the plug-in in turn: json-c marks a deleted
// key's slot, and the 16 slots of an empty document would soon hold nothing
// else, while a whole batch would outgrow its table.
template <typename Insert>
void time_inserts(benchmark::State &state, const insert_case &insert, size_t entries,
		  Insert insert_message)
{
	if (!prepare_insert(state, insert, entries))
		return;
	const new_entries fresh = new_entries_of(insert);
	size_t next = 0;
	std::vector<held_documents> empty;
	auto release_empty = [&empty] {
		session.set_documents(nullptr, nullptr);
		for (const held_documents &held : empty)
			json_object_put(held.info);
		empty.clear();
	};
	time_batches(
		state, insert_batch,
		[&] {
			if (entries > 0) {
				for (size_t i = 0; next > 0 && i < insert_batch; i++)
					json_object_object_del(
						insert.document(),
						fresh.keys[(next - 1 - i) % new_key_count].c_str());
				return true;
			}
			release_empty();
			for (size_t i = 0; i < insert_batch; i++) {
				if (session.status_of("reset_info", nullptr) != UBUS_STATUS_OK)
					return false;
				empty.push_back(
					{ session.info_document(), session.modems_document() });
				session.set_documents(nullptr, nullptr);
			}
			return true;
		},
		[&](size_t i) {
			if (entries == 0)
				session.set_documents(empty[i].info, empty[i].modems);
			insert_message(*fresh.messages[next++ % new_key_count]);
		});
	if (entries == 0) {
		release_empty();
		if (!reset_with_entries(session, 0, 0))
			state.SkipWithError("the plug-in's documents could not be made anew");
	}
}

void insert_call(benchmark::State &state, const insert_case &insert, size_t entries)
{
	time_inserts(state, insert, entries, [&](const request_message &msg) {
		expect_ok(state, session.status_of(insert.method, msg.head()));
	});
}

void insert_parse_floor(benchmark::State &state, const insert_case &insert)
{
	request_message msg;
	insert.build(msg, insert.new_key(0).c_str(), 0);
	parse_floor(state, insert.method, msg);
}

// The parse, then json-c building the same entry and adding it to the same
// document.
void insert_json_floor(benchmark::State &state, const insert_case &insert, size_t entries)
{
	const struct ubus_method *handler = policy_for(state, insert.method);
	if (!handler)
		return;
	parsed_arguments tb;
	time_inserts(state, insert, entries, [&](const request_message &msg) {
		blobmsg_parse(handler->policy, handler->n_policy, tb.data(), blob_data(msg.head()),
			      blob_len(msg.head()));
		const char *key;
		json_object *entry = insert.entry(tb.data(), &key);
		json_object_object_add(insert.document(), key, entry);
	});
}

std::string entries_label(size_t entries)
{
	return entries == 0 ? "default document"
			    : std::to_string(entries / 2) + " modem + " +
				      std::to_string(entries - entries / 2) + " kiv entries";
}

void register_benchmarks(std::vector<ratio_row> &rows)
{
	using benchmark::RegisterBenchmark;
	const std::string add_object_label =
		"blobmsg_add_object into one allocation of the reply's size, sent alike";
	for (size_t entries : reply_entry_counts) {
		std::string name = "get_info/" + std::to_string(entries);
		RegisterBenchmark(name.c_str(), get_info_call, entries);
		RegisterBenchmark(("floor:" + name).c_str(), reply_floor_call, entries,
				  "grown_once");
		rows.push_back({ "get_info, " + entries_label(entries), name, add_object_label,
				 "floor:" + name, 1.3 });
	}
	// What a reply byte more costs, from each size to the next: the fixed
	// cost of a call cancels out.
	for (size_t i = 1; i < std::size(reply_entry_counts); i++) {
		std::string small = std::to_string(reply_entry_counts[i - 1]);
		std::string big = std::to_string(reply_entry_counts[i]);
		rows.push_back({ "get_info per reply byte, " + small + " to " + big + " entries",
				 "get_info/" + big, "the same", "floor:get_info/" + big, 1.3, true,
				 "reply_bytes", "get_info/" + small, "floor:get_info/" + small });
	}
	// A reply's one allocation against the growth it replaced, for
	// information: neither contains the other's work.
	for (size_t entries : growth_entry_counts) {
		std::string steps = "floor:in_steps:" + std::to_string(entries);
		RegisterBenchmark(steps.c_str(), reply_floor_call, entries, "in_steps");
		rows.push_back({ "reply in one allocation of its size, " + entries_label(entries),
				 "floor:get_info/" + std::to_string(entries),
				 "the same growing 256 bytes at a time", steps, 0, false });
	}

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
				 "the same, FOTA_BENCH_BASELINE's build", "baseline:set_process",
				 1.05 });
	}

	for (const insert_case *insert : { &modem_insert, &kiv_insert }) {
		std::string method = insert->method;
		std::string empty = method + "/0";
		std::string filled = method + "/" + std::to_string(filled_entry_count);
		RegisterBenchmark(empty.c_str(), insert_call, *insert, 0)->UseManualTime();
		RegisterBenchmark(filled.c_str(), insert_call, *insert, filled_entry_count)
			->UseManualTime();
		RegisterBenchmark(("floor:parse:" + method).c_str(), insert_parse_floor, *insert);
		RegisterBenchmark(("floor:json:" + empty).c_str(), insert_json_floor, *insert, 0)
			->UseManualTime();
		RegisterBenchmark(("floor:json:" + filled).c_str(), insert_json_floor, *insert,
				  filled_entry_count)
			->UseManualTime();
		rows.push_back({ method + ", new entry into the empty document", empty,
				 "blobmsg_parse, same message and policy", "floor:parse:" + method,
				 0 });
		rows.push_back({ method + ", new entry into the empty document", empty,
				 "parse + json-c build and add, same document",
				 "floor:json:" + empty, 0 });
		const std::string into_filled =
			", new entry among " + std::to_string(filled_entry_count) + " entries";
		rows.push_back({ method + into_filled, filled, "the same into the empty document",
				 empty, 1.2 });
		// How much of that growth is json-c's own.
		rows.push_back({ "json-c alone, " + method + "'s" + into_filled.substr(1),
				 "floor:json:" + filled, "the same into the empty document",
				 "floor:json:" + empty, 0 });
	}
}

size_t heap_in_use()
{
	struct mallinfo2 heap = mallinfo2();
	return heap.uordblks + heap.hblkhd;
}

// The heap that count kiv entries take in the plug-in's info document, and
// that the same entries take built directly with json-c into a copy of the
// default document (so that both tables grow alike); stored gets the bytes of
// their keys and values. False when the plug-in refused.
bool heap_of_kiv_entries(size_t count, size_t *plugin_heap, size_t *json_heap, size_t *stored)
{
	if (!reset_with_entries(session, 0, 0))
		return false;
	const size_t empty = heap_in_use();
	if (!reset_with_entries(session, 0, count, stored) || *stored == 0)
		return false;
	*plugin_heap = heap_in_use() - empty;
	if (!reset_with_entries(session, 0, 0))
		return false;

	json_object *defaults = nullptr;
	if (json_object_deep_copy(session.info_document(), &defaults, nullptr) != 0)
		return false;
	json_ref document(defaults);
	const struct ubus_method *handler = session.method("set_kiv");
	if (!handler || (size_t) handler->n_policy > parsed_arguments().size())
		return false;
	parsed_arguments tb;
	const size_t before = heap_in_use();
	for (size_t n = 0; n < count; n++) {
		request_message msg;
		build_set_kiv(msg, kiv_mac_of(n).c_str(), n);
		blobmsg_parse(handler->policy, handler->n_policy, tb.data(), blob_data(msg.head()),
			      blob_len(msg.head()));
		const char *key;
		json_object *entry = kiv_entry(tb.data(), &key);
		json_object_object_add(document.get(), key, entry);
	}
	*json_heap = heap_in_use() - before;
	return true;
}

bool measure_memory(std::vector<table_line> &ratios)
{
	size_t plugin_heap = 0, json_heap = 0, stored = 0;
	if (!heap_of_kiv_entries(memory_entry_count, &plugin_heap, &json_heap, &stored) ||
	    json_heap == 0)
		return false;
	const std::string figure = "heap per kiv entry (mallinfo2), " +
				   std::to_string(memory_entry_count) + " entries";
	ratios.push_back({ figure, "json-c building the same entries directly",
			   (double) plugin_heap / (double) json_heap, 1.1 });
	ratios.push_back({ figure, "bytes of their keys and values",
			   (double) plugin_heap / (double) stored, 0 });
	return true;
}

}  // namespace

int main(int argc, char **argv)
{
	// The development host's bus hands each reply over in a fresh
	// allocation of its size. With glibc's default thresholds, a reply near
	// the bus limit then makes the heap give its top back to the kernel
	// after every call and fault it in again on the next: time that is
	// neither the plug-in's nor its floor's. Freed memory stays in the heap.
	mallopt(M_TRIM_THRESHOLD, 64 << 20);
	mallopt(M_MMAP_THRESHOLD, 32 << 20);
	plugin_host::prepare_process();
	if (!load_plugin(session, FOTA_PLUGIN_PATH, FOTA_PLUGIN_RECORD_NAME))
		return 1;
	if (ubus_add_object(session.host().context(), &reply_floor) != UBUS_STATUS_OK) {
		fputs("the bus refused the reply floor's object\n", stderr);
		return 1;
	}
	if (const char *other = getenv("FOTA_BENCH_BASELINE")) {
		if (!load_plugin(baseline, other, FOTA_PLUGIN_RECORD_NAME))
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
