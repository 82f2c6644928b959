// SPDX-License-Identifier: ISC
// What a document's conversion writes, as the units work it out before
// converting, against what libblobmsg_json then writes: for every type a
// document can hold, and around the bus's limit and the 24-bit one.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_sizes.h"
#include "fota_state.h"
#include "methods.h"
#include "owners.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

// The bytes the walk counts for doc's members, or SIZE_MAX when they take
// more than limit.
size_t walked(json_object *doc, size_t limit = SIZE_MAX)
{
	size_t budget = limit;
	return json_members_fit(doc, budget) ? limit - budget : SIZE_MAX;
}

// Converts doc into a buffer reserved for the walked size and checks that
// the conversion neither grew nor moved it: that is what keeps a
// conversion from failing midway on the device. The bytes it added.
size_t converted_in_place(json_object *doc)
{
	const size_t size = sizeof(struct blob_attr) + walked(doc);
	blob_buffer reply;
	EXPECT_TRUE(reserve_blob(reply.get(), size));
	const void *const reserved = reply.get()->buf;
	const int room = reply.get()->buflen;
	EXPECT_TRUE(blobmsg_add_object(reply.get(), doc));
	EXPECT_EQ(reply.get()->buf, reserved) << "the conversion reallocated";
	EXPECT_EQ(reply.get()->buflen, room) << "the conversion grew the buffer";
	return blob_pad_len(reply.head()) - sizeof(struct blob_attr);
}

json_ref parsed(const char *text)
{
	return json_ref(json_tokener_parse(text));
}

// A document holding value under "v".
json_ref holding(json_object *value)
{
	json_ref doc(json_object_new_object());
	json_object_object_add(doc.get(), "v", value);
	return doc;
}

TEST(ReplySize, ExactForEveryTypeTheConverterKnows)
{
	const struct {
		const char *json;
		size_t bytes;
	} cases[] = {
		{ "{}", 0 },
		// A head, the name's header ("v", its length and NUL padded to 4),
		// then the payload padded.
		{ R"({"v":true})", 12 },
		{ R"({"v":0})", 12 },
		{ R"({"v":2147483647})", 12 },
		{ R"({"v":-2147483648})", 12 },
		{ R"({"v":2147483648})", 16 },
		{ R"({"v":-2147483649})", 16 },
		{ R"({"v":9223372036854775807})", 16 },
		// A uint64 above INT64_MAX, sent as INT64_MAX.
		{ R"({"v":18446744073709551615})", 16 },
		{ R"({"v":1.5})", 16 },
		{ R"({"v":null})", 8 },
		{ R"({"v":""})", 12 },
		{ R"({"v":"abc"})", 12 },
		{ R"({"v":"abcd"})", 16 },
		// Written up to its first NUL, as blobmsg_add_string writes it.
		{ R"({"v":"a\u0000bcdefgh"})", 12 },
		{ R"({"":1})", 12 },
		{ R"({"ab":1})", 16 },
		{ R"({"abcde":1})", 16 },
		{ R"({"abcdef":1})", 20 },
		{ R"({"v":{}})", 8 },
		{ R"({"v":[]})", 8 },
		// Array elements have a name header with an empty name.
		{ R"({"v":[1,"x",null,true,2.5,[],{}]})", 8 + 12 + 12 + 8 + 12 + 16 + 8 + 8 },
		{ R"({"v":{"a":{"b":[{"c":[[]]}]}}})", 8 + 8 + 8 + 8 + 8 + 8 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		json_ref doc = parsed(c.json);
		ASSERT_TRUE(doc);
		EXPECT_EQ(walked(doc.get()), c.bytes);
		EXPECT_EQ(converted_in_place(doc.get()), c.bytes);
	}
}

// Values that JSON text does not give: unsigned 64-bit values on either side
// of the INT32 range's end, and names of 64 KiB and more, whose length the
// name header cuts to 16 bits while the attribute keeps every byte.
TEST(ReplySize, ExactForUnsignedValuesAndLongNames)
{
	struct built_case {
		std::string what;
		json_ref doc;
		size_t bytes;
	};
	std::vector<built_case> cases;
	for (const uint64_t value :
	     { uint64_t(0), uint64_t(1700000000), uint64_t(1) << 31, (uint64_t(1) << 63) + 5 })
		cases.push_back({ "uint64 " + std::to_string(value),
				  holding(json_object_new_uint64(value)),
				  value <= INT32_MAX ? 12u : 16u });
	for (const size_t length : { 65535, 65536, 65537, 70000 }) {
		json_ref doc(json_object_new_object());
		json_object_object_add(doc.get(), std::string(length, 'k').c_str(),
				       json_object_new_int(1));
		cases.push_back({ "a name of " + std::to_string(length) + " bytes", std::move(doc),
				  4 + BLOBMSG_PADDING(2 + length + 1) + 4 });
	}
	for (const built_case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(walked(c.doc.get()), c.bytes);
		EXPECT_EQ(converted_in_place(c.doc.get()), c.bytes);
	}
}

// A document of strings of n bytes under "s0", "s1", ... whose conversion
// comes to total bytes (a multiple of 4, at least 12 per string).
json_ref of_converted_size(size_t total, size_t strings)
{
	json_ref doc(json_object_new_object());
	for (size_t i = 0; i < strings; i++) {
		const std::string name = "s" + std::to_string(i);
		// 12 for head and name (up to "s99"), the string padded after it.
		size_t share = total / strings / 4 * 4;
		if (i == strings - 1)
			share = total - (strings - 1) * share;
		json_object_object_add(
			doc.get(), name.c_str(),
			json_object_new_string(std::string(share - 12 - 1, 'x').c_str()));
	}
	return doc;
}

// Around what the bus carries (a reply blob of 1048564 bytes with its head)
// and around the 24-bit length the blob's head can hold.
TEST(ReplySize, ExactAroundTheLimits)
{
	const size_t reply_limit = 1048564 - 4;
	const size_t blob_limit = 0xffffff - 4;
	const struct {
		size_t total;
		size_t strings;
		size_t limit;
		bool fits;
	} cases[] = {
		{ reply_limit - 4, 1, reply_limit, true },
		{ reply_limit, 1, reply_limit, true },
		{ reply_limit + 4, 1, reply_limit, false },
		{ reply_limit, 16, reply_limit, true },
		{ reply_limit + 4, 16, reply_limit, false },
		{ blob_limit / 4 * 4, 20, blob_limit, true },
		{ blob_limit / 4 * 4 + 4, 20, blob_limit, false },
		// Well past both: the walk stops at the budget.
		{ 24u << 20, 24, reply_limit, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.total) + " bytes in " + std::to_string(c.strings) +
			     " strings, limit " + std::to_string(c.limit));
		json_ref doc = of_converted_size(c.total, c.strings);
		EXPECT_EQ(walked(doc.get()), c.total);
		EXPECT_EQ(walked(doc.get(), c.limit), c.fits ? c.total : SIZE_MAX);
		if (c.total <= blob_limit) {
			EXPECT_EQ(converted_in_place(doc.get()), c.total);
		}
	}
}

// Entries that set_modems and set_kiv store carry the size of their members,
// which the walk takes instead of visiting them: what it counts must still be
// what the conversion writes, for every padding of names and values, with and
// without an optional member, and after an entry is replaced by one of
// another size.
TEST(ReplySize, ExactForEntriesTheMethodsStore)
{
	info_init();
	ASSERT_NE(INFO_OBJ, nullptr);
	struct ubus_object object = {};
	const struct {
		fota_handler *method;
		std::vector<std::pair<const char *, std::string>> arguments;
	} calls[] = {
		{ set_kiv, { { "mac", "a" }, { "firmware", "" }, { "stable_firmware", "ss" } } },
		{ set_kiv, { { "mac", "bb" }, { "firmware", "fff" }, { "stable_firmware", "" } } },
		{ set_kiv,
		  { { "mac", "ccc" }, { "firmware", "ffff" }, { "stable_firmware", "s" } } },
		{ set_kiv,
		  { { "mac", "aa:bb:cc:dd:ee:ff" },
		    { "firmware", "k1" },
		    { "stable_firmware", "k0" } } },
		// Replaced by a longer one, then a shorter one.
		{ set_kiv,
		  { { "mac", "a" },
		    { "firmware", std::string(301, 'f') },
		    { "stable_firmware", "" } } },
		{ set_kiv, { { "mac", "a" }, { "firmware", "f" }, { "stable_firmware", "s" } } },
		// In the place of a member of the document itself.
		{ set_kiv,
		  { { "mac", "fw" }, { "firmware", "fffff" }, { "stable_firmware", "s" } } },
		{ set_modems, { { "modem", "m" } } },
		{ set_modems, { { "id", "1" }, { "modem", "m1.bin" }, { "modem_version", "v" } } },
		{ set_modems, { { "id", "22" }, { "modem", "" }, { "modem_version", "1.2.3" } } },
		{ set_modems, { { "id", "1" }, { "modem", "mmmmmmm" } } },
	};
	for (const auto &c : calls) {
		blob_buffer msg;
		ASSERT_EQ(blob_buf_init(msg.get(), 0), 0);
		std::string trace;
		for (const auto &[name, value] : c.arguments) {
			blobmsg_add_string(msg.get(), name, value.c_str());
			trace += std::string(name) + "=" + value.substr(0, 8) + " ";
		}
		if (c.method == set_modems)
			blobmsg_add_u32(msg.get(), "modem_size", 4096);
		SCOPED_TRACE(trace);
		ASSERT_EQ(c.method(nullptr, &object, nullptr, "", msg.head()), 0);
		EXPECT_EQ(walked(INFO_OBJ), converted_in_place(INFO_OBJ));
	}
	json_object_put(INFO_OBJ);
	INFO_OBJ = nullptr;
	MODEMS_OBJ = nullptr;
}

}  // namespace
