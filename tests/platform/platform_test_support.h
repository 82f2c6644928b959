// SPDX-License-Identifier: ISC
// Converters shared by the platform layer's tests, and the owners they take
// from the plug-in's owners.h.
#ifndef TESTS_PLATFORM_PLATFORM_TEST_SUPPORT_H
#define TESTS_PLATFORM_PLATFORM_TEST_SUPPORT_H

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <json-c/json.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include "owners.h"

inline int hex_digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Spaces may group the digits for reading; anything else that is not a pair
// of hex digits fails the test.
inline std::vector<uint8_t> bytes_from_hex(std::string_view hex)
{
	std::vector<uint8_t> bytes;
	int high = -1;
	for (char c : hex) {
		if (c == ' ')
			continue;
		int digit = hex_digit_value(c);
		if (digit < 0) {
			ADD_FAILURE() << "not a hex digit: '" << c << "' in \"" << hex << "\"";
			return bytes;
		}
		if (high < 0) {
			high = digit;
		} else {
			bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
			high = -1;
		}
	}
	if (high >= 0)
		ADD_FAILURE() << "odd number of hex digits in \"" << hex << "\"";
	return bytes;
}

inline std::string hex_of(const void *data, size_t len)
{
	static const char digits[] = "0123456789abcdef";
	std::string hex;
	const auto *bytes = static_cast<const uint8_t *>(data);
	for (size_t i = 0; i < len; i++) {
		hex += digits[bytes[i] >> 4];
		hex += digits[bytes[i] & 0xf];
	}
	return hex;
}

// The whole buffer from its head, as the vectors record it.
inline std::string hex_of_buf(const blob_buffer &buf)
{
	return hex_of(buf.head(), blob_raw_len(buf.head()));
}

// The attributes under the head, as a handler's message carries them.
inline std::vector<uint8_t> payload_of(const blob_buffer &buf)
{
	const auto *payload = static_cast<const uint8_t *>(blob_data(buf.head()));
	return std::vector<uint8_t>(payload, payload + blob_len(buf.head()));
}

// The first len bytes in a heap block of exactly that length, so that
// AddressSanitizer reports the first byte read past their end. Without any
// bytes there is no block, as when a caller passes no message; bytes cut to
// length 0 still get an address, which malloc(0) need not give.
class exact_message {
public:
	exact_message(const std::vector<uint8_t> &bytes, size_t len)
	{
		if (len == 0 && bytes.empty())
			return;
		size_t copied = len;
		if (len > bytes.size()) {
			ADD_FAILURE()
				<< "a message of " << len << " bytes cut from " << bytes.size();
			copied = bytes.size();
		}
		data_.reset(static_cast<uint8_t *>(calloc(len ? len : 1, 1)));
		if (copied)
			memcpy(data_.get(), bytes.data(), copied);
	}

	uint8_t *data() const { return data_.get(); }

private:
	malloced<uint8_t> data_;
};

// Wraps a payload in a non-extended head attribute, the form a handler's
// message takes, in a heap block of exactly the head's length.
inline malloced<struct blob_attr> message_with_head(const uint8_t *payload, size_t len)
{
	size_t raw = sizeof(struct blob_attr) + len;
	auto *head = static_cast<struct blob_attr *>(malloc(raw));
	uint32_t id_len = cpu_to_be32(static_cast<uint32_t>(raw));
	memcpy(head, &id_len, sizeof(id_len));
	if (len)
		memcpy(blob_data(head), payload, len);
	return malloced<struct blob_attr>(head);
}

inline json_object *member(json_object *obj, const char *key)
{
	json_object *value = nullptr;
	json_object_object_get_ex(obj, key, &value);
	return value;
}

// A string member, which our own vectors may also give as an array of
// pieces, each a string or a [string, count] pair repeating it, so that a
// name of 65536 bytes stays readable.
inline std::string string_member(json_object *obj, const char *key)
{
	json_object *value = member(obj, key);
	if (!json_object_is_type(value, json_type_array)) {
		const char *text = json_object_get_string(value);
		return text ? text : "";
	}
	std::string text;
	for (size_t i = 0; i < json_object_array_length(value); i++) {
		json_object *piece = json_object_array_get_idx(value, i);
		if (json_object_is_type(piece, json_type_array)) {
			const char *repeated =
				json_object_get_string(json_object_array_get_idx(piece, 0));
			for (int n = json_object_get_int(json_object_array_get_idx(piece, 1));
			     n > 0; n--)
				text += repeated ? repeated : "";
		} else {
			text += json_object_get_string(piece);
		}
	}
	return text;
}

// Calls check on each vector of the file at path, traced by the vector's
// name; a file that cannot be read fails the test.
template <typename Check>
void for_each_vector_in(const std::string &path, const Check &check)
{
	json_ref vectors(json_object_from_file(path.c_str()));
	ASSERT_TRUE(vectors && json_object_is_type(vectors.get(), json_type_array))
		<< path << " not readable";
	for (size_t i = 0; i < json_object_array_length(vectors.get()); i++) {
		json_object *vector = json_object_array_get_idx(vectors.get(), i);
		SCOPED_TRACE(string_member(vector, "name"));
		check(vector);
	}
}

// The same for a file of the recorded vectors, in GOLDEN_DIR.
template <typename Check>
void for_each_vector(const char *file, const Check &check)
{
	for_each_vector_in(std::string(GOLDEN_DIR) + "/" + file, check);
}

// A parse vector's message: the recorded bytes and the length parse is
// given, which may cut them short.
struct recorded_message {
	std::vector<uint8_t> bytes;
	size_t len;
};

inline recorded_message recorded_payload(json_object *vector)
{
	return { bytes_from_hex(string_member(vector, "payload_hex")),
		 static_cast<size_t>(json_object_get_int(member(vector, "len"))) };
}

// A policy as the vectors give it; a JSON null name stays a NULL name.
class vector_policy {
public:
	explicit vector_policy(json_object *entries)
	{
		size_t count = json_object_array_length(entries);
		// Sized once, so the names' storage never moves under the policy.
		names_.resize(count);
		for (size_t i = 0; i < count; i++) {
			json_object *entry = json_object_array_get_idx(entries, i);
			json_object *name = member(entry, "name");
			if (name)
				names_[i] = json_object_get_string(name);
			policy_.push_back({ name ? names_[i].c_str() : nullptr,
					    static_cast<enum blobmsg_type>(
						    json_object_get_int(member(entry, "type"))) });
		}
	}

	const struct blobmsg_policy *data() const { return policy_.data(); }
	int size() const { return static_cast<int>(policy_.size()); }

private:
	std::vector<std::string> names_;
	std::vector<struct blobmsg_policy> policy_;
};

#endif
