// SPDX-License-Identifier: ISC
// Behaviour of the blob and blobmsg layer that the recorded vectors leave
// open: buffer reuse and growth, element printing with a value callback, the
// typing of json-c integers, and validation with a required name.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "platform_test_support.h"

namespace {

struct blob_attr *attr_in(const exact_message &message)
{
	return reinterpret_cast<struct blob_attr *>(message.data());
}

int moves;

// Always moves the buffer to a fresh block, which realloc may not do, so a
// position kept as a pointer would be left dangling. Its length stays a
// multiple of 4, which the padding of an attribute that fits needs.
bool grow_to_a_new_block(struct blob_buf *buf, int minlen)
{
	size_t old_len = static_cast<size_t>(buf->buflen);
	size_t new_len = (old_len + static_cast<size_t>(minlen) + 64 + 3) & ~size_t(3);
	void *block = calloc(1, new_len);
	if (!block)
		return false;
	if (old_len)
		memcpy(block, buf->buf, old_len);
	free(buf->buf);
	buf->buf = block;
	buf->buflen = static_cast<int>(new_len);
	moves++;
	return true;
}

TEST(BlobBuf, NestCookiesSurviveReallocation)
{
	constexpr int strings_per_level = 3000;
	blob_buffer b;
	b.get()->grow = grow_to_a_new_block;
	moves = 0;
	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	void *table = blobmsg_open_table(b.get(), "outer");
	for (int i = 0; i < strings_per_level; i++) {
		ASSERT_EQ(blobmsg_add_string(b.get(), "k", "value"), 0);
	}
	void *array = blobmsg_open_array(b.get(), "inner");
	for (int i = 0; i < strings_per_level; i++) {
		ASSERT_EQ(blobmsg_add_string(b.get(), NULL, "value"), 0);
	}
	blobmsg_close_array(b.get(), array);
	blobmsg_close_table(b.get(), table);
	ASSERT_EQ(blobmsg_add_u32(b.get(), "after", 7), 0);

	ASSERT_GT(moves, 100);
	ASSERT_EQ(b.head(), b.get()->buf);

	// Each string: 4 header + 4 name header ("k" or "") + 6 value + 2 padding;
	// "inner" and "outer" take 8-byte name headers.
	constexpr size_t string_attr = 16;
	constexpr size_t inner_attr = 4 + 8 + strings_per_level * string_attr;
	constexpr size_t outer_attr = 4 + 8 + strings_per_level * string_attr + inner_attr;
	EXPECT_EQ(blob_raw_len(b.head()), 4 + outer_attr + 16);

	enum {
		OUTER,
		AFTER,
		TOP_MAX
	};
	const struct blobmsg_policy top[TOP_MAX] = {
		{ "outer", BLOBMSG_TYPE_TABLE },
		{ "after", BLOBMSG_TYPE_INT32 },
	};
	struct blob_attr *tb[TOP_MAX];
	ASSERT_EQ(blobmsg_parse(top, TOP_MAX, tb, blob_data(b.head()), blob_len(b.head())), 0);
	ASSERT_TRUE(tb[OUTER] && tb[AFTER]);
	EXPECT_EQ(blob_raw_len(tb[OUTER]), outer_attr);
	EXPECT_EQ(blobmsg_get_u32(tb[AFTER]), 7u);

	const struct blobmsg_policy nested[] = { { "inner", BLOBMSG_TYPE_ARRAY } };
	struct blob_attr *inner;
	ASSERT_EQ(blobmsg_parse(nested, 1, &inner, blobmsg_data(tb[OUTER]),
				blobmsg_data_len(tb[OUTER])),
		  0);
	ASSERT_TRUE(inner);
	size_t count = 0;
	struct blob_attr *pos;
	size_t rem;
	blobmsg_for_each_attr(pos, inner, rem)
	{
		EXPECT_STREQ(blobmsg_get_string(pos), "value");
		count++;
	}
	EXPECT_EQ(count, static_cast<size_t>(strings_per_level));
}

TEST(BlobBuf, InitReusesTheBufferAndStartsEmpty)
{
	blob_buffer b;
	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	for (int i = 0; i < 1000; i++)
		blobmsg_add_u64(b.get(), "n", 1);
	const void *block = b.get()->buf;
	int buflen = b.get()->buflen;

	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	EXPECT_EQ(b.get()->buf, block);
	EXPECT_EQ(b.get()->buflen, buflen);
	EXPECT_EQ(hex_of_buf(b), "00000004");
	blobmsg_add_u32(b.get(), "i", 1);
	EXPECT_EQ(hex_of_buf(b), "000000108500000c0001690000000001");
}

TEST(BlobAttr, DuplicateIsACopyOfItsOwn)
{
	blob_buffer source;
	blob_buf_init(source.get(), 0);
	blobmsg_add_string(source.get(), "name", "odd-length");
	struct blob_attr *original = static_cast<struct blob_attr *>(blob_data(source.head()));
	const size_t length = blob_pad_len(original);

	malloced<struct blob_attr> duplicate(blob_memdup(original));
	ASSERT_TRUE(duplicate);
	ASSERT_EQ(blob_pad_len(duplicate.get()), length);
	EXPECT_EQ(memcmp(duplicate.get(), original, length), 0);
	blobmsg_get_string(duplicate.get())[0] = 'O';
	EXPECT_STREQ(blobmsg_get_string(original), "odd-length");
}

// As on the device: each growth adds ((needed / 256) + 1) * 256 bytes, needed
// being the unpadded shortfall, so what a reply costs in memory here is what
// it costs there. A fresh buffer holds 256 bytes, its head the first 4; a
// nameless field of n bytes ends, unpadded, at 12 + n.
TEST(BlobBuf, GrowsByTheUnpaddedShortfallRoundedUpPastTheNext256Bytes)
{
	const struct {
		const char *what;
		int field_len;  // -1: blob_buf_grow(grow) itself
		int grow;
		int buflen;
	} cases[] = {
		{ "fits", 1, 0, 256 },
		{ "fills the buffer exactly", 244, 0, 256 },
		{ "1 byte short", 245, 0, 512 },
		{ "253 bytes short, 256 padded", 497, 0, 512 },
		{ "255 bytes short", 499, 0, 512 },
		{ "256 bytes short", 500, 0, 768 },
		{ "69756 bytes short", 70000, 0, 70144 },
		{ "grow by 0", -1, 0, 512 },
		{ "grow by 255", -1, 255, 512 },
		{ "grow by 256", -1, 256, 768 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		blob_buffer b;
		ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
		ASSERT_EQ(b.get()->buflen, 256);
		if (c.field_len < 0) {
			ASSERT_TRUE(blob_buf_grow(b.get(), c.grow));
		} else {
			const std::vector<char> value(static_cast<size_t>(c.field_len), 'v');
			ASSERT_EQ(blobmsg_add_field(b.get(), BLOBMSG_TYPE_UNSPEC, "", value.data(),
						    static_cast<unsigned int>(value.size())),
				  0);
		}
		EXPECT_EQ(b.get()->buflen, c.buflen);
	}
}

// Past an attribute's 24-bit length a member is left out, silently, and the
// conversion still succeeds: the device measured 18 of these 20 kept.
TEST(BlobmsgJson, MembersPastThe24BitLimitAreLeftOut)
{
	const std::string value(900000, 'x');
	json_ref doc(json_object_new_object());
	for (int i = 0; i < 20; i++) {
		char name[8];
		snprintf(name, sizeof(name), "s%02d", i);
		json_object_object_add(doc.get(), name, json_object_new_string(value.c_str()));
	}
	blob_buffer b;
	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	EXPECT_TRUE(blobmsg_add_object(b.get(), doc.get()));
	EXPECT_EQ(blob_raw_len(b.head()), 16200292u);

	size_t kept = 0;
	struct blob_attr *pos;
	size_t rem;
	blob_for_each_attr(pos, b.head(), rem)
	{
		EXPECT_EQ(blobmsg_name(pos),
			  "s" + std::string(kept < 10 ? "0" : "") + std::to_string(kept));
		EXPECT_EQ(blobmsg_data_len(pos), value.size() + 1);
		kept++;
	}
	EXPECT_EQ(kept, 18u);
}

// As on the device, a name of 65536 bytes or more is stored with its length
// cut to 16 bits, and nothing reports it: the attribute is corrupt, its value
// written where the cut length puts it, and a nest's members after the whole
// name.
TEST(BlobmsgName, SixtyFourKiBAndMoreIsStoredWithItsLengthCut)
{
	for (size_t namelen : { 65535u, 65536u, 65537u, 131075u }) {
		SCOPED_TRACE(namelen);
		const std::string name(namelen, 'k');
		blob_buffer b;
		ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
		ASSERT_EQ(blobmsg_add_u32(b.get(), name.c_str(), 1), 0);
		void *table = blobmsg_open_table(b.get(), name.c_str());
		ASSERT_NE(table, nullptr);
		blobmsg_close_table(b.get(), table);

		size_t hdrlen = (2 + namelen + 1 + 3) & ~size_t(3);
		struct blob_attr *pos;
		size_t rem;
		size_t seen = 0;
		blob_for_each_attr(pos, b.head(), rem)
		{
			EXPECT_EQ(blob_raw_len(pos), 4 + hdrlen + (seen == 0 ? 4 : 0));
			EXPECT_EQ(blobmsg_namelen(
					  static_cast<const struct blobmsg_hdr *>(blob_data(pos))),
				  namelen & 0xffff);
			EXPECT_EQ(blobmsg_check_attr(pos, false), namelen <= 65535);
			if (seen == 0) {
				EXPECT_EQ(blobmsg_get_u32(pos), 1u);
			}
			seen++;
		}
		EXPECT_EQ(seen, 2u);
	}
}

// The 24-bit length limit, as on the device: an attribute whose unpadded end
// passes 0xffffff is refused, one that ends on 0xfffffd to 0xffffff is kept
// (padded, it reaches 0x1000000) and the head's length wraps around to 0. A
// table needs room for its head and name ("tbl": 12 bytes). The filler is a
// nameless field after the head, so it ends, unpadded, at 12 + its length.
TEST(BlobBuf, TheLastBytesBelowTheLengthLimit)
{
	constexpr size_t limit = 0x1000000;
	const struct {
		const char *what;
		size_t end;  // unpadded, of the filler or of the table
		bool table;
		bool added;
		size_t head_raw_len;
	} cases[] = {
		{ "a field ending on 0xfffffc", limit - 4, false, true, limit - 4 },
		{ "a field ending on 0xfffffd", limit - 3, false, true, 0 },
		{ "a field ending on 0xffffff", limit - 1, false, true, 0 },
		{ "a field ending on 0x1000000", limit, false, false, 4 },
		{ "a field ending on 0x1000001", limit + 1, false, false, 4 },
		{ "a table ending on 0xfffffc", limit - 4, true, true, limit - 4 },
		{ "a table ending on 0x1000004", limit + 4, true, false, limit - 8 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		blob_buffer b;
		ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
		size_t filler_end = c.table ? c.end - 12 : c.end;
		const std::vector<char> filler(filler_end - 12);
		int rc = blobmsg_add_field(b.get(), BLOBMSG_TYPE_UNSPEC, "", filler.data(),
					   static_cast<unsigned int>(filler.size()));
		if (c.table) {
			ASSERT_EQ(rc, 0);
			void *table = blobmsg_open_table(b.get(), "tbl");
			EXPECT_EQ(table != nullptr, c.added);
			if (table)
				blobmsg_close_table(b.get(), table);
		} else {
			EXPECT_EQ(rc, c.added ? 0 : -1);
		}
		EXPECT_EQ(blob_raw_len(b.head()), c.head_raw_len);
		EXPECT_EQ(b.head(), b.get()->buf);
	}
}

bool refuse_to_grow(struct blob_buf *, int)
{
	return false;
}

// The device's libubox closes a nest through its cookie whatever it is: with
// the NULL of a nest that failed to open, it writes 19 MB before the buffer
// and the process dies. Callers that close without checking the open (as
// libblobmsg_json does) must end here too, not carry on with a member lost.
TEST(BlobBufDeathTest, ClosingANestThatFailedToOpenEndsTheProcess)
{
	blob_buffer b;
	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	ASSERT_EQ(blobmsg_add_u32(b.get(), "a", 1), 0);
	b.get()->grow = refuse_to_grow;

	const std::string long_name(static_cast<size_t>(b.get()->buflen), 'n');
	void *table = blobmsg_open_table(b.get(), long_name.c_str());
	ASSERT_EQ(table, nullptr);
	EXPECT_DEATH(blobmsg_close_table(b.get(), table), "blob_nest_end: NULL cookie");
}

// Gives exactly the shortfall, so an attribute of odd length leaves the buffer
// short of its padding.
bool grow_by_the_shortfall(struct blob_buf *buf, int minlen)
{
	void *grown = realloc(buf->buf, static_cast<size_t>(buf->buflen + minlen));
	if (!grown)
		return false;
	buf->buf = grown;
	buf->buflen += minlen;
	return true;
}

// Where the device's growth would write past the buffer (zeroing the new
// tail of a negative growth, or an attribute's padding past a grow callback's
// room), the stand-in ends the process.
TEST(BlobBufDeathTest, GrowthThatWouldWritePastTheBufferEndsTheProcess)
{
	blob_buffer b;
	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	EXPECT_DEATH(blob_buf_grow(b.get(), -512), "negative size");
	ASSERT_TRUE(blob_buf_grow(b.get(), -511));

	blob_buffer short_of_padding;
	short_of_padding.get()->grow = grow_by_the_shortfall;
	ASSERT_EQ(blob_buf_init(short_of_padding.get(), 0), 0);
	EXPECT_DEATH(blobmsg_add_u8(short_of_padding.get(), "a", 1), "padding");
}

// What the device did with 300 set_kiv calls of 60,000-byte MACs: the
// conversion of such a document, past 16 MiB, opens an entry's table beyond
// the length limit and closes its NULL cookie, and the host dies.
TEST(BlobmsgJsonDeathTest, ADocumentPast16MiBOfTablesEndsTheProcess)
{
	json_ref doc(json_object_new_object());
	for (int i = 0; i < 300; i++) {
		std::string mac(60000, 'm');
		mac += std::to_string(i);
		json_ref entry(json_object_new_object());
		ASSERT_TRUE(json_add_member(entry.get(), "firmware", json_object_new_string("k1")));
		ASSERT_TRUE(json_add_member(entry.get(), "stable_firmware",
					    json_object_new_string("k0")));
		ASSERT_TRUE(json_add_member(doc.get(), mac.c_str(), entry.release()));
	}
	blob_buffer b;
	ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
	EXPECT_DEATH(blobmsg_add_object(b.get(), doc.get()), "blob_nest_end: NULL cookie");
}

// A stand-in value callback in the style of the CLI's `list -v`, which names
// argument types; the platform tests do not link the host.
const char *signature_type_name(void *, struct blob_attr *attr)
{
	if (blob_id(attr) != BLOBMSG_TYPE_INT32)
		return nullptr;
	switch (blobmsg_get_u32(attr)) {
	case BLOBMSG_TYPE_INT32:
		return "\"Integer\"";
	case BLOBMSG_TYPE_STRING:
		return "\"String\"";
	case BLOBMSG_TYPE_BOOL:
		return "\"Boolean\"";
	default:
		return "\"(unknown)\"";
	}
}

struct format_case {
	const char *name;
	int head_id;
	std::function<void(struct blob_buf *)> build;
	bool list;
	int indent;
	blobmsg_json_format_t callback;
	const char *expected;
};

// Prints the first attribute under the head when list is false, else the head.
TEST(BlobmsgFormat, ElementsListsAndCallback)
{
	const format_case cases[] = {
		{ "signature with type names", 0,
		  [](struct blob_buf *b) {
			  void *c = blobmsg_open_table(b, "args");
			  blobmsg_add_u32(b, "a", BLOBMSG_TYPE_INT32);
			  blobmsg_add_u32(b, "s", BLOBMSG_TYPE_STRING);
			  blobmsg_add_u32(b, "t", BLOBMSG_TYPE_INT64);
			  blobmsg_add_u32(b, "b", BLOBMSG_TYPE_BOOL);
			  blobmsg_close_table(b, c);
		  },
		  false, -1, signature_type_name,
		  "\"args\":{\"a\":\"Integer\",\"s\":\"String\",\"t\":\"(unknown)\",\"b\":\"Boolean\"}" },
		{ "signature without arguments", 0,
		  [](struct blob_buf *b) { blobmsg_close_table(b, blobmsg_open_table(b, "doc")); },
		  false, -1, signature_type_name, "\"doc\":{}" },
		{ "callback declining keeps the value", 0,
		  [](struct blob_buf *b) { blobmsg_add_string(b, "s", "x"); }, false, -1,
		  signature_type_name, "\"s\":\"x\"" },
		{ "element with empty name prints its value alone", 0,
		  [](struct blob_buf *b) { blobmsg_add_u32(b, "", 3); }, false, -1, nullptr, "3" },
		{ "indented element at depth 0", 0,
		  [](struct blob_buf *b) {
			  void *c = blobmsg_open_table(b, "t");
			  blobmsg_add_u32(b, "a", 1);
			  blobmsg_close_table(b, c);
		  },
		  false, 0, nullptr, "\"t\": {\n\t\"a\": 1\n}" },
		{ "array head prints as a table", BLOBMSG_TYPE_ARRAY,
		  [](struct blob_buf *b) {
			  blobmsg_add_u32(b, NULL, 1);
			  blobmsg_add_string(b, NULL, "x");
		  },
		  true, -1, nullptr, "{1,\"x\"}" },
		{ "indent starting at depth 1", 0,
		  [](struct blob_buf *b) { blobmsg_add_u8(b, "b", 2); }, true, 1, nullptr,
		  "{\n\t\t\"b\": true\n\t}" },
		{ "signed and special numbers", 0,
		  [](struct blob_buf *b) {
			  blobmsg_add_u16(b, "h", 0xffff);
			  blobmsg_add_u32(b, "w", 0xffffffff);
			  blobmsg_add_double(b, "n", std::numeric_limits<double>::quiet_NaN());
			  blobmsg_add_double(b, "i", std::numeric_limits<double>::infinity());
		  },
		  true, -1, nullptr, "{\"h\":-1,\"w\":-1,\"n\":nan,\"i\":inf}" },
		{ "invalid element dropped, its comma kept", 0,
		  [](struct blob_buf *b) {
			  blobmsg_add_u32(b, "a", 1);
			  // STRING "ab" without its NUL.
			  std::vector<uint8_t> bad = bytes_from_hex("8300000a0001730061620000");
			  struct blob_attr *placed = blob_new(
				  b, 0, static_cast<int>(bad.size() - sizeof(struct blob_attr)));
			  memcpy(placed, bad.data(), bad.size());
			  blobmsg_add_u32(b, "b", 2);
		  },
		  true, -1, nullptr, "{\"a\":1,,\"b\":2}" },
	};
	for (const format_case &c : cases) {
		SCOPED_TRACE(c.name);
		blob_buffer b;
		ASSERT_EQ(blob_buf_init(b.get(), c.head_id), 0);
		c.build(b.get());
		struct blob_attr *attr =
			c.list ? b.head() : static_cast<struct blob_attr *>(blob_data(b.head()));
		malloced<char> text(
			blobmsg_format_json_with_cb(attr, c.list, c.callback, nullptr, c.indent));
		ASSERT_TRUE(text);
		EXPECT_STREQ(text.get(), c.expected);
	}
}

// As on the device: an element that fails its check prints as "" alone, and
// NULL comes only from a raw length under 4, or alone from an empty payload.
// Printed as a list, an extended ARRAY keeps its brackets.
TEST(BlobmsgFormat, WhatAnAttributePrintsAloneAndAsAList)
{
	const struct {
		const char *what;
		const char *hex;
		bool list;
		const char *expected;  // nullptr: NULL
	} cases[] = {
		{ "STRING without its NUL", "8300000a0001730061620000", false, "" },
		{ "INT32 of 2 bytes", "8500000a0001610000010000", false, "" },
		{ "name without its NUL", "85000010000261626300000000000001", false, "" },
		{ "extended, 1-byte payload", "8500000500000000", false, "" },
		{ "UNSPEC with an empty payload", "00000004", false, nullptr },
		{ "extended with an empty payload", "80000004", false, nullptr },
		{ "raw length 3", "00000003", false, nullptr },
		{ "empty head as a list", "00000004", true, "{}" },
		{ "raw length 3 as a list", "00000003", true, nullptr },
		{ "raw length 0 as a list", "00000000", true, nullptr },
		{ "extended ARRAY as a list",
		  "81000020 00016100 8500000c0000000000000001 8500000c0000000000000002", true,
		  "[1,2]" },
		{ "extended TABLE as a list", "82000014 00017400 8500000c0001620000000002", true,
		  "{\"b\":2}" },
		{ "extended ARRAY alone",
		  "81000020 00016100 8500000c0000000000000001 8500000c0000000000000002", false,
		  "\"a\":[1,2]" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> bytes = bytes_from_hex(c.hex);
		exact_message message(bytes, bytes.size());
		malloced<char> text(blobmsg_format_json(attr_in(message), c.list));
		if (!c.expected) {
			EXPECT_EQ(text.get(), nullptr);
		} else {
			ASSERT_TRUE(text);
			EXPECT_STREQ(text.get(), c.expected);
		}
	}
}

// json-c keeps whatever int a boolean was made from; the device stores its
// low 8 bits as the BOOL.
TEST(BlobmsgJson, BooleansKeepTheirLow8Bits)
{
	const struct {
		const char *what;
		int value;
		uint8_t stored;
		const char *printed;
	} cases[] = {
		{ "false", 0, 0, "{\"b\":false}" },
		{ "true", 1, 1, "{\"b\":true}" },
		{ "2 stays 2, not 1", 2, 2, "{\"b\":true}" },
		{ "255 stays 255", 255, 255, "{\"b\":true}" },
		{ "256 keeps its low 0", 256, 0, "{\"b\":false}" },
		{ "257 keeps its low 1", 257, 1, "{\"b\":true}" },
		{ "-1 keeps its low 255", -1, 255, "{\"b\":true}" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		json_ref boolean(json_object_new_boolean(c.value));
		blob_buffer b;
		ASSERT_EQ(blob_buf_init(b.get(), 0), 0);
		ASSERT_TRUE(blobmsg_add_json_element(b.get(), "b", boolean.get()));
		auto *attr = static_cast<struct blob_attr *>(blob_data(b.head()));
		EXPECT_EQ(blob_id(attr), static_cast<unsigned int>(BLOBMSG_TYPE_BOOL));
		EXPECT_EQ(blobmsg_get_u8(attr), c.stored);
		malloced<char> text(blobmsg_format_json(b.head(), true));
		ASSERT_TRUE(text);
		EXPECT_STREQ(text.get(), c.printed);
	}
}

// As on the device, the length accessors do not clamp: a raw length under a
// header's, or a name header longer than the payload, wraps around. Only a
// check tells, and it is safe on such bytes.
TEST(BlobAttr, LengthsAreNotClamped)
{
	const struct {
		const char *what;
		const char *hex;
		size_t len;
		size_t data_len;
		bool sound;
	} cases[] = {
		{ "raw length 2", "00000002", SIZE_MAX - 1, SIZE_MAX - 1, false },
		{ "name header of 8 bytes in a payload of 4", "8500000800050000", 4, SIZE_MAX - 3,
		  false },
		{ "sound", "8500000c0001610000000001", 8, 4, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> bytes = bytes_from_hex(c.hex);
		exact_message message(bytes, bytes.size());
		EXPECT_EQ(blob_len(attr_in(message)), c.len);
		EXPECT_EQ(blobmsg_data_len(attr_in(message)), c.data_len);
		EXPECT_EQ(blobmsg_check_attr_len(attr_in(message), false, bytes.size()), c.sound);
		struct blob_attr *tb;
		const struct blobmsg_policy any = { "a", BLOBMSG_TYPE_UNSPEC };
		EXPECT_EQ(blobmsg_parse(&any, 1, &tb, message.data(),
					static_cast<unsigned int>(bytes.size())),
			  c.sound ? 0 : -1);
	}
}

TEST(BlobmsgJson, UnsignedMembersAreReadAsInt64)
{
	const struct {
		uint64_t value;
		int type;
		int64_t sent;
	} cases[] = {
		{ 0, BLOBMSG_TYPE_INT32, 0 },
		{ 1700000000, BLOBMSG_TYPE_INT32, 1700000000 },
		{ 2147483648u, BLOBMSG_TYPE_INT64, 2147483648 },
		{ 9223372036854775807u, BLOBMSG_TYPE_INT64, std::numeric_limits<int64_t>::max() },
		{ 9223372036854775813u, BLOBMSG_TYPE_INT64, std::numeric_limits<int64_t>::max() },
		{ std::numeric_limits<uint64_t>::max(), BLOBMSG_TYPE_INT64,
		  std::numeric_limits<int64_t>::max() },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		json_ref number(json_object_new_uint64(c.value));
		blob_buffer b;
		blob_buf_init(b.get(), 0);
		ASSERT_TRUE(blobmsg_add_json_element(b.get(), "u", number.get()));
		auto *attr = static_cast<struct blob_attr *>(blob_data(b.head()));
		EXPECT_EQ(static_cast<int>(blob_id(attr)), c.type);
		EXPECT_EQ(blobmsg_cast_s64(attr), c.sent);
	}
}

TEST(BlobmsgJson, TextAcceptedLikeTheCli)
{
	const struct {
		const char *text;
		bool ok;
		const char *printed;
	} cases[] = {
		{ "{'a':1}", true, "{\"a\":1}" },
		{ "{\"a\":1,}", true, "{\"a\":1}" },
		{ "{\"a\":1} trailing", true, "{\"a\":1}" },
		{ "{\"n\":NaN}", true, "{\"n\":nan}" },
		{ "{\"big\":99999999999999999999}", true, "{\"big\":9223372036854775807}" },
		{ "{\"small\":-99999999999999999999}", true, "{\"small\":-9223372036854775808}" },
		{ "{\"s\":\"a\\u0000b\"}", true, "{\"s\":\"a\"}" },
		{ "[1]", false, "{}" },
		{ "\"s\"", false, "{}" },
		{ "", false, "{}" },
		{ "{", false, "{}" },
		{ "nope", false, "{}" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		blob_buffer b;
		blob_buf_init(b.get(), 0);
		EXPECT_EQ(blobmsg_add_json_from_string(b.get(), c.text), c.ok);
		malloced<char> printed(blobmsg_format_json(b.head(), true));
		ASSERT_TRUE(printed);
		EXPECT_STREQ(printed.get(), c.printed);
	}
}

TEST(BlobmsgCheckAttr, NameRequirementAndValueSizes)
{
	const struct {
		const char *what;
		const char *hex;
		bool name_required;
		bool valid;
	} cases[] = {
		{ "non-extended INT32", "0500000800000007", false, true },
		{ "non-extended INT32, name required", "0500000800000007", true, false },
		{ "empty name", "8500000c0000000000000005", false, true },
		{ "empty name, name required", "8500000c0000000000000005", true, false },
		{ "named INT32, name required", "8500000c0001610000000005", true, true },
		{ "DOUBLE with 12 bytes", "8800001400016400000000000000000000000000", false, true },
		{ "DOUBLE with 4 bytes", "8800000c0001640000000000", false, false },
		{ "INT16 with 4 bytes", "8600000c0001680000000001", false, false },
		{ "STRING with embedded NUL", "8300000c0001730061006200", false, true },
		{ "UNSPEC with data", "8000000c0001750001020304", false, true },
		{ "extended, payload too short for a name header", "8500000500", false, false },
		{ "raw length below a header", "85000003", false, false },
		{ "type id 10", "8a00000c0001610000000001", false, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> bytes = bytes_from_hex(c.hex);
		exact_message message(bytes, bytes.size());
		EXPECT_EQ(blobmsg_check_attr_len(attr_in(message), c.name_required, bytes.size()),
			  c.valid);
		if (blob_raw_len(attr_in(message)) <= bytes.size()) {
			EXPECT_EQ(blobmsg_check_attr(attr_in(message), c.name_required), c.valid);
		}
	}
}

}  // namespace
