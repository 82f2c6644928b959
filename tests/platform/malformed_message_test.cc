// SPDX-License-Identifier: ISC
// Hostile messages through everything that reads untrusted blobs. Every
// message sits in a heap block of exactly its length; this file is also built
// with AddressSanitizer and UndefinedBehaviorSanitizer, which then report any
// read outside it.
#include <gtest/gtest.h>

#include <random>

#include "platform_test_support.h"

namespace {

enum {
	POL_A,
	POL_S,
	POL_T,
	POL_B,
	POL_TBL,
	POL_ANY,
	POL_CAST,
	POL_EMPTY,
	__POL_MAX
};
const struct blobmsg_policy policy[__POL_MAX] = {
	{ "a", BLOBMSG_TYPE_INT32 }, { "s", BLOBMSG_TYPE_STRING },  { "t", BLOBMSG_TYPE_INT64 },
	{ "b", BLOBMSG_TYPE_BOOL },  { "tbl", BLOBMSG_TYPE_TABLE }, { "any", BLOBMSG_TYPE_UNSPEC },
	{ "c", BLOBMSG_CAST_INT64 }, { "", BLOBMSG_TYPE_STRING },
};

// Kept as offsets: the message is gone once exercise() returns.
struct parse_outcome {
	int rc;
	long offset[__POL_MAX];  // of each matched attribute, or -1
	size_t pad_len[__POL_MAX];
};

// An element that a walk reached, printed alone: NULL only for a raw length
// of 4 or less, "" when it fails its check.
void print_alone(struct blob_attr *pos, bool valid, int depth)
{
	malloced<char> element(blobmsg_format_json_with_cb(pos, false, nullptr, nullptr, depth));
	EXPECT_EQ(element != nullptr, blob_raw_len(pos) > sizeof(struct blob_attr));
	if (element && !valid) {
		EXPECT_STREQ(element.get(), "");
	}
}

// Validates and walks a table's contents the way a handler does with a
// nested argument: check each element, descend only into valid ones.
void walk_nested(struct blob_attr *container, int depth)
{
	struct blob_attr *pos;
	size_t rem;
	blobmsg_for_each_attr(pos, container, rem)
	{
		bool valid = blobmsg_check_attr_len(pos, false, rem);
		EXPECT_EQ(valid, blobmsg_check_attr(pos, false));
		print_alone(pos, valid, depth);
		int type = blobmsg_type(pos);
		if (valid && (type == BLOBMSG_TYPE_TABLE || type == BLOBMSG_TYPE_ARRAY))
			walk_nested(pos, depth + 1);
	}
}

// Runs one message through parse, validation of each top-level attribute,
// a nested walk and both printers; checks what must hold for any input.
parse_outcome exercise(const std::vector<uint8_t> &bytes, size_t len)
{
	exact_message message(bytes, len);
	struct blob_attr *tb[__POL_MAX];
	parse_outcome out;
	out.rc = blobmsg_parse(policy, __POL_MAX, tb, message.data(),
			       static_cast<unsigned int>(len));
	EXPECT_TRUE(out.rc == 0 || out.rc == -1 || out.rc == -EINVAL) << out.rc;

	for (int i = 0; i < __POL_MAX; i++) {
		out.offset[i] = -1;
		out.pad_len[i] = 0;
		if (!tb[i])
			continue;
		out.offset[i] = reinterpret_cast<uint8_t *>(tb[i]) - message.data();
		out.pad_len[i] = blob_pad_len(tb[i]);
		EXPECT_GE(out.offset[i], 0);
		EXPECT_LE(static_cast<size_t>(out.offset[i]) + blob_raw_len(tb[i]), len);
		EXPECT_TRUE(blobmsg_check_attr(tb[i], false));
		EXPECT_STREQ(blobmsg_name(tb[i]), policy[i].name);
	}

	if (message.data()) {
		struct blob_attr *pos;
		size_t rem = len;
		// The walk keeps each attribute inside the message, so the
		// length-free check must agree with the bounded one.
		__blob_for_each_attr(pos, message.data(), rem)
		{
			bool valid = blobmsg_check_attr_len(pos, false, rem);
			EXPECT_EQ(valid, blobmsg_check_attr(pos, false));
			EXPECT_EQ(blobmsg_check_attr_len(pos, true, rem),
				  blobmsg_check_attr(pos, true));
			print_alone(pos, valid, 0);
			if (valid && (blobmsg_type(pos) == BLOBMSG_TYPE_TABLE ||
				      blobmsg_type(pos) == BLOBMSG_TYPE_ARRAY))
				walk_nested(pos, 0);
		}
	}

	auto head = message_with_head(message.data(), len);
	malloced<char> compact(blobmsg_format_json(head.get(), true));
	malloced<char> indented(blobmsg_format_json_indent(head.get(), true, 0));
	EXPECT_TRUE(compact && indented);
	return out;
}

TEST(MalformedMessage, RecordedMessages)
{
	for_each_vector("blobmsg-parse-vectors.json", [](json_object *vector) {
		recorded_message recorded = recorded_payload(vector);
		ASSERT_LE(recorded.len, recorded.bytes.size());
		// The recorded policy differs from ours, but the verdict depends on the bytes alone.
		EXPECT_EQ(exercise(recorded.bytes, recorded.len).rc,
			  json_object_get_int(member(vector, "rc")));
	});
}

TEST(MalformedMessage, HandWrittenHostileMessages)
{
	const struct {
		const char *what;
		const char *hex;
		int rc;
	} cases[] = {
		{ "one byte", "85", 0 },
		{ "three bytes of a header", "850000", 0 },
		{ "length past the end", "850000ff0001610000000001", 0 },
		{ "largest length field", "85ffffff0001610000000001", 0 },
		{ "length 1", "85000001", -1 },
		{ "length 3 after a good attribute", "8500000c000161000000000185000003", -1 },
		{ "name length 65535", "8500000cffff610000000001", -1 },
		{ "name length filling the payload", "8500000c0008616263646566", -1 },
		{ "name without its NUL", "85000010 0003616263640000 00000001", -1 },
		{ "extended, 1-byte payload", "8500000561000000", -1 },
		{ "string without NUL, padding present", "8300000b0001730061626300", -1 },
		{ "string without NUL, padding cut off", "8300000b00017300616263", 0 },
		{ "string of only a name", "8300000800017300", -1 },
		{ "INT64 with 4 bytes", "8400000c0001740000000001", -1 },
		{ "DOUBLE with 7 bytes", "8800000f 00016400 000000000000f0 00", -1 },
		{ "type id 127, extended", "ff00000c0001610000000001", -1 },
		{ "type id 127, not extended", "7f00000800000000", -1 },
		{ "table with garbage inside", "82000014 00037462 6c000000 85000003 ffffffff", 0 },
		{ "table whose child claims more than the table",
		  "82000010 00037462 6c000000 85000100", 0 },
		{ "table whose child has length 0", "82000014 00037462 6c000000 00000000 00000000",
		  0 },
		{ "array of unnamed values",
		  "8100001c 00037462 6c000000 05000008 00000007 83000005 00000000", 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> bytes = bytes_from_hex(c.hex);
		EXPECT_EQ(exercise(bytes, bytes.size()).rc, c.rc);
	}
}

// A valid message: every argument of the policy, a table holding a nested
// array and a table, and a BOOL last.
std::vector<uint8_t> valid_message()
{
	blob_buffer b;
	blob_buf_init(b.get(), 0);
	blobmsg_add_u32(b.get(), "a", 0xfffffff9);
	blobmsg_add_string(b.get(), "s", "hello");
	blobmsg_add_u64(b.get(), "t", 5000000000);
	void *table = blobmsg_open_table(b.get(), "tbl");
	void *array = blobmsg_open_array(b.get(), "list");
	blobmsg_add_string(b.get(), NULL, "x");
	blobmsg_add_double(b.get(), NULL, 1.5);
	blobmsg_close_array(b.get(), array);
	blobmsg_close_table(b.get(), blobmsg_open_table(b.get(), "empty"));
	blobmsg_close_table(b.get(), table);
	blobmsg_add_field(b.get(), BLOBMSG_TYPE_UNSPEC, "any", NULL, 0);
	blobmsg_add_u16(b.get(), "c", 7);
	blobmsg_add_u8(b.get(), "b", 1);
	return payload_of(b);
}

// A cut at any byte ends the message quietly: exactly the attributes that
// lie whole before the cut are matched.
TEST(MalformedMessage, EveryTruncationOfAValidMessage)
{
	std::vector<uint8_t> bytes = valid_message();
	parse_outcome whole = exercise(bytes, bytes.size());
	ASSERT_EQ(whole.rc, 0);
	for (int i = 0; i < __POL_MAX; i++) {
		if (i != POL_EMPTY) {
			ASSERT_NE(whole.offset[i], -1) << policy[i].name;
		}
	}

	for (size_t len = 0; len < bytes.size(); len++) {
		SCOPED_TRACE("length " + std::to_string(len));
		parse_outcome cut = exercise(bytes, len);
		EXPECT_EQ(cut.rc, len == 0 ? -EINVAL : 0);
		for (int i = 0; i < __POL_MAX; i++) {
			size_t end = static_cast<size_t>(whole.offset[i]) + whole.pad_len[i];
			EXPECT_EQ(cut.offset[i],
				  whole.offset[i] != -1 && end <= len ? whole.offset[i] : -1)
				<< policy[i].name;
		}
	}
}

TEST(MalformedMessage, EveryBitFlipOfAValidMessage)
{
	std::vector<uint8_t> bytes = valid_message();
	for (size_t bit = 0; bit < bytes.size() * 8; bit++) {
		SCOPED_TRACE("bit " + std::to_string(bit));
		std::vector<uint8_t> flipped = bytes;
		flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
		exercise(flipped, flipped.size());
	}
}

// As deep as a bus message can nest (each level an empty-named table of 8
// bytes, the reply within the bus's 1 MiB limit): printing must not run out
// of stack.
TEST(MalformedMessage, DeepestNestingABusMessageHolds)
{
	constexpr size_t bus_max_msglen = 1048576;
	constexpr size_t levels = (bus_max_msglen - 12) / 8 - 1;
	blob_buffer b;
	blob_buf_init(b.get(), 0);
	std::vector<void *> cookies;
	for (size_t i = 0; i < levels; i++)
		cookies.push_back(blobmsg_open_table(b.get(), ""));
	for (size_t i = levels; i-- > 0;)
		blobmsg_close_table(b.get(), cookies[i]);
	ASSERT_EQ(blob_raw_len(b.head()), 4 + levels * 8);

	struct blob_attr *outer;
	const struct blobmsg_policy unnamed_table = { "", BLOBMSG_TYPE_TABLE };
	EXPECT_EQ(blobmsg_parse(&unnamed_table, 1, &outer, blob_data(b.head()), blob_len(b.head())),
		  0);
	EXPECT_EQ(outer, blob_data(b.head()));

	malloced<char> compact(blobmsg_format_json(b.head(), true));
	ASSERT_TRUE(compact);
	EXPECT_EQ(std::string(compact.get()),
		  std::string(levels + 1, '{') + std::string(levels + 1, '}'));
}

// mt19937's output is fixed by the standard, unlike its distributions, so
// the same seed gives the same messages everywhere.
class hostile_generator {
public:
	explicit hostile_generator(uint32_t seed) : rng_(seed) {}

	uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

	std::vector<uint8_t> random_bytes()
	{
		std::vector<uint8_t> bytes(below(96));
		for (uint8_t &b : bytes)
			b = static_cast<uint8_t>(rng_());
		return bytes;
	}

	// Attribute-shaped noise: plausible headers with small lengths, name
	// lengths now and then huge, values of any size, NULs here and there.
	std::vector<uint8_t> attribute_noise()
	{
		std::vector<uint8_t> bytes;
		uint32_t attrs = 1 + below(5);
		for (uint32_t i = 0; i < attrs; i++) {
			uint32_t raw = below(4) == 0 ? below(0x1000000) : below(48);
			uint32_t id_len = (below(2) ? BLOB_ATTR_EXTENDED : 0) |
					  (below(11) << BLOB_ATTR_ID_SHIFT) | raw;
			push_be(bytes, id_len, 4);
			uint32_t namelen = below(4) == 0 ? below(0x10000) : below(6);
			push_be(bytes, namelen, 2);
			uint32_t body = below(24);
			for (uint32_t k = 0; k < body; k++)
				bytes.push_back(below(3) == 0 ? 0 : static_cast<uint8_t>(rng_()));
		}
		return bytes;
	}

private:
	static void push_be(std::vector<uint8_t> &bytes, uint32_t value, int size)
	{
		for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
			bytes.push_back(static_cast<uint8_t>(value >> shift));
	}

	std::mt19937 rng_;
};

TEST(MalformedMessage, RandomMessagesWithAFixedSeed)
{
	hostile_generator gen(20240329);
	for (int i = 0; i < 3000; i++) {
		SCOPED_TRACE("message " + std::to_string(i));
		std::vector<uint8_t> bytes = i % 2 ? gen.random_bytes() : gen.attribute_noise();
		exercise(bytes, bytes.size());
		// The same noise as the contents of a valid table.
		blob_buffer b;
		blob_buf_init(b.get(), 0);
		blobmsg_add_field(b.get(), BLOBMSG_TYPE_TABLE, "tbl", bytes.data(),
				  static_cast<unsigned int>(bytes.size()));
		std::vector<uint8_t> payload = payload_of(b);
		parse_outcome wrapped = exercise(payload, payload.size());
		EXPECT_EQ(wrapped.rc, 0);
		EXPECT_EQ(wrapped.offset[POL_TBL], 0);
	}
}

}  // namespace
