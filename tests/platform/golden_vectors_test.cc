// SPDX-License-Identifier: ISC
// Reproduces, byte for byte, what the device's libubox and libblobmsg_json
// produced for the recorded vectors (in FOTA_GOLDEN_DIR, tests/golden by
// default), and what our own vectors (EDGE_VECTORS) give for the edges the
// platform's libraries show: deep indentation, the longest doubles, names of
// 64 KiB and more, members printed alone and as lists.
#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace {

void expect_blob(const blob_buffer &b, json_object *vector)
{
	std::vector<uint8_t> expected = bytes_from_hex(string_member(vector, "blob_hex"));
	EXPECT_EQ(hex_of_buf(b), hex_of(expected.data(), expected.size()));
	EXPECT_EQ(blob_raw_len(b.head()),
		  static_cast<size_t>(json_object_get_int(member(vector, "blob_raw_len"))));
}

void text_builds_the_blob(json_object *vector)
{
	blob_buffer b;
	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	EXPECT_EQ(blobmsg_add_json_from_string(b.get(), string_member(vector, "json").c_str()),
		  json_object_get_boolean(member(vector, "add_object_ok")) != 0);
	expect_blob(b, vector);
}

void parsed_object_builds_the_blob(json_object *vector)
{
	json_ref obj(json_tokener_parse(string_member(vector, "json").c_str()));
	ASSERT_TRUE(obj);
	blob_buffer b;
	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	EXPECT_EQ(blobmsg_add_object(b.get(), obj.get()),
		  json_object_get_boolean(member(vector, "add_object_ok")) != 0);
	expect_blob(b, vector);
}

// Where our vectors give them, the head's first attribute printed alone
// ("first_format_json") and as a list ("first_format_json_list").
void first_attribute_prints(json_object *vector, struct blob_attr *head)
{
	const struct {
		const char *key;
		bool list;
	} printings[] = { { "first_format_json", false }, { "first_format_json_list", true } };
	auto *first = static_cast<struct blob_attr *>(blob_data(head));
	for (const auto &printing : printings) {
		if (!member(vector, printing.key))
			continue;
		SCOPED_TRACE(printing.key);
		malloced<char> text(blobmsg_format_json(first, printing.list));
		ASSERT_TRUE(text);
		EXPECT_EQ(std::string(text.get()), string_member(vector, printing.key));
	}
}

// Printed from the given bytes, so a fault in building cannot hide one in
// printing; indented from the vector's "indent", 0 when it has none. Where a
// vector gives "parse_rc", blobmsg_parse of the head's payload returns it.
void blob_prints_the_json(json_object *vector)
{
	std::vector<uint8_t> blob = bytes_from_hex(string_member(vector, "blob_hex"));
	exact_message message(blob, blob.size());
	auto *head = reinterpret_cast<struct blob_attr *>(message.data());

	malloced<char> compact(blobmsg_format_json(head, true));
	malloced<char> indented(blobmsg_format_json_indent(
		head, true, json_object_get_int(member(vector, "indent"))));
	ASSERT_TRUE(compact && indented);
	EXPECT_EQ(std::string(compact.get()), string_member(vector, "format_json"));
	EXPECT_EQ(std::string(indented.get()), string_member(vector, "format_json_indent"));

	if (json_object *rc = member(vector, "parse_rc")) {
		const struct blobmsg_policy z = { "z", BLOBMSG_TYPE_INT32 };
		struct blob_attr *tb;
		EXPECT_EQ(blobmsg_parse(&z, 1, &tb, blob_data(head),
					static_cast<unsigned int>(blob_len(head))),
			  json_object_get_int(rc));
	}
	first_attribute_prints(vector, head);
}

TEST(BlobmsgVectors, TextBuildsTheRecordedBlob)
{
	for_each_vector("blobmsg-vectors.json", text_builds_the_blob);
}

TEST(BlobmsgVectors, ParsedObjectBuildsTheRecordedBlob)
{
	for_each_vector("blobmsg-vectors.json", parsed_object_builds_the_blob);
}

TEST(BlobmsgVectors, BlobPrintsTheRecordedJson)
{
	for_each_vector("blobmsg-vectors.json", blob_prints_the_json);
}

TEST(EdgeVectors, TextBuildsTheBlob)
{
	for_each_vector_in(EDGE_VECTORS, text_builds_the_blob);
}

TEST(EdgeVectors, ParsedObjectBuildsTheBlob)
{
	for_each_vector_in(EDGE_VECTORS, parsed_object_builds_the_blob);
}

TEST(EdgeVectors, BlobPrintsTheJson)
{
	for_each_vector_in(EDGE_VECTORS, blob_prints_the_json);
}

void expect_parsed_value(struct blob_attr *attr, json_object *expected)
{
	if (json_object *v = member(expected, "get_u32_as_int32")) {
		EXPECT_EQ(static_cast<int32_t>(blobmsg_get_u32(attr)), json_object_get_int(v));
	}
	if (json_object *v = member(expected, "get_string")) {
		EXPECT_STREQ(blobmsg_get_string(attr), json_object_get_string(v));
	}
	if (json_object *v = member(expected, "get_u64")) {
		EXPECT_EQ(blobmsg_get_u64(attr), json_object_get_uint64(v));
	}
	if (json_object *v = member(expected, "get_u8")) {
		EXPECT_EQ(blobmsg_get_u8(attr), json_object_get_int(v));
	}
	if (json_object *v = member(expected, "data_hex")) {
		EXPECT_EQ(hex_of(blobmsg_data(attr), blobmsg_data_len(attr)),
			  json_object_get_string(v));
	}
}

TEST(BlobmsgParseVectors, ParseGivesTheRecordedResult)
{
	for_each_vector("blobmsg-parse-vectors.json", [](json_object *vector) {
		recorded_message recorded = recorded_payload(vector);
		ASSERT_LE(recorded.len, recorded.bytes.size());
		exact_message message(recorded.bytes, recorded.len);
		vector_policy policy(member(vector, "policy"));
		// Filled with garbage: parse must clear every entry itself.
		std::vector<struct blob_attr *> tb(policy.size(),
						   reinterpret_cast<struct blob_attr *>(1));

		EXPECT_EQ(blobmsg_parse(policy.data(), policy.size(), tb.data(), message.data(),
					static_cast<unsigned int>(recorded.len)),
			  json_object_get_int(member(vector, "rc")));

		json_object *results = member(vector, "result");
		for (size_t r = 0; r < json_object_array_length(results); r++) {
			json_object *expected = json_object_array_get_idx(results, r);
			int index = json_object_get_int(member(expected, "index"));
			SCOPED_TRACE("policy entry " + std::to_string(index));
			struct blob_attr *attr = tb[static_cast<size_t>(index)];
			if (!json_object_get_boolean(member(expected, "set"))) {
				EXPECT_EQ(attr, nullptr);
				continue;
			}
			ASSERT_NE(attr, nullptr);
			EXPECT_EQ(reinterpret_cast<uint8_t *>(attr) - message.data(),
				  json_object_get_int(member(expected, "attr_offset")));
			EXPECT_EQ(blob_id(attr), static_cast<unsigned int>(json_object_get_int(
							 member(expected, "attr_type"))));
			expect_parsed_value(attr, expected);
		}
	});
}

}  // namespace
