// Reproduces, byte for byte, what the device's libubox and libblobmsg_json
// produced for the recorded vectors (folder in FOTA_GOLDEN_DIR).
#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace {

void expect_blob(const blob_buf_owner &b, json_object *vector)
{
	EXPECT_EQ(hex_of_buf(b.buf), string_member(vector, "blob_hex"));
	EXPECT_EQ(blob_raw_len(b.buf.head), static_cast<size_t>(json_object_get_int(member(vector, "blob_raw_len"))));
}

TEST(BlobmsgVectors, TextBuildsTheRecordedBlob)
{
	for_each_vector("blobmsg-vectors.json", [](json_object *vector) {
		blob_buf_owner b;
		ASSERT_EQ(blob_buf_init(&b.buf, 0), 0);
		EXPECT_EQ(blobmsg_add_json_from_string(&b.buf, string_member(vector, "json").c_str()),
			  json_object_get_boolean(member(vector, "add_object_ok")) != 0);
		expect_blob(b, vector);
	});
}

TEST(BlobmsgVectors, ParsedObjectBuildsTheRecordedBlob)
{
	for_each_vector("blobmsg-vectors.json", [](json_object *vector) {
		json_object_owner obj(json_tokener_parse(string_member(vector, "json").c_str()));
		ASSERT_TRUE(obj);
		blob_buf_owner b;
		ASSERT_EQ(blob_buf_init(&b.buf, 0), 0);
		EXPECT_EQ(blobmsg_add_object(&b.buf, obj.get()),
			  json_object_get_boolean(member(vector, "add_object_ok")) != 0);
		expect_blob(b, vector);
	});
}

TEST(BlobmsgVectors, BlobPrintsTheRecordedJson)
{
	for_each_vector("blobmsg-vectors.json", [](json_object *vector) {
		// Printed from the recorded bytes, so a fault in building cannot hide one in printing.
		std::vector<uint8_t> blob = bytes_from_hex(string_member(vector, "blob_hex"));
		exact_message message(blob, blob.size());
		auto *head = reinterpret_cast<struct blob_attr *>(message.data());

		malloced_text compact(blobmsg_format_json(head, true));
		malloced_text indented(blobmsg_format_json_indent(head, true, 0));
		ASSERT_TRUE(compact && indented);
		EXPECT_EQ(std::string(compact.get()), string_member(vector, "format_json"));
		EXPECT_EQ(std::string(indented.get()), string_member(vector, "format_json_indent"));
	});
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
		EXPECT_EQ(hex_of(blobmsg_data(attr), blobmsg_data_len(attr)), json_object_get_string(v));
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
		std::vector<struct blob_attr *> tb(policy.size(), reinterpret_cast<struct blob_attr *>(1));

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
			EXPECT_EQ(blob_id(attr), static_cast<unsigned int>(json_object_get_int(member(expected, "attr_type"))));
			expect_parsed_value(attr, expected);
		}
	});
}

}  // namespace
