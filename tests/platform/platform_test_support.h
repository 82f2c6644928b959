// Owners and converters shared by the platform layer's tests.
#ifndef TESTS_PLATFORM_PLATFORM_TEST_SUPPORT_H
#define TESTS_PLATFORM_PLATFORM_TEST_SUPPORT_H

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json-c/json.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

struct json_object_release {
	void operator()(json_object *obj) const { json_object_put(obj); }
};
using json_object_owner = std::unique_ptr<json_object, json_object_release>;

struct malloc_release {
	void operator()(void *p) const { free(p); }
};
using malloced_text = std::unique_ptr<char, malloc_release>;

struct blob_buf_owner {
	struct blob_buf buf = {};
	blob_buf_owner() = default;
	blob_buf_owner(const blob_buf_owner &) = delete;
	blob_buf_owner &operator=(const blob_buf_owner &) = delete;
	~blob_buf_owner() { blob_buf_free(&buf); }
};

inline std::vector<uint8_t> bytes_from_hex(std::string_view hex)
{
	std::vector<uint8_t> bytes;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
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
inline std::string hex_of_buf(const struct blob_buf &buf)
{
	return hex_of(buf.head, blob_raw_len(buf.head));
}

// A message in a heap block of exactly its length, so that AddressSanitizer
// reports the first byte read past its end.
class exact_message {
public:
	exact_message(const std::vector<uint8_t> &bytes, size_t len)
	{
		if (len == 0 && bytes.empty())
			return;
		// malloc(0) may return NULL; a message of length 0 still needs an address.
		data_.reset(static_cast<uint8_t *>(malloc(len ? len : 1)));
		memcpy(data_.get(), bytes.data(), len);
	}

	uint8_t *data() const { return data_.get(); }

private:
	std::unique_ptr<uint8_t, malloc_release> data_;
};

// Wraps a payload in a non-extended head attribute, the form a handler's
// message takes, in a heap block of exactly the head's length.
inline std::unique_ptr<struct blob_attr, malloc_release> message_with_head(const uint8_t *payload,
									   size_t len)
{
	size_t raw = sizeof(struct blob_attr) + len;
	auto *head = static_cast<struct blob_attr *>(malloc(raw));
	uint32_t id_len = cpu_to_be32(static_cast<uint32_t>(raw));
	memcpy(head, &id_len, sizeof(id_len));
	if (len)
		memcpy(blob_data(head), payload, len);
	return std::unique_ptr<struct blob_attr, malloc_release>(head);
}

// A vector file from the folder named by FOTA_GOLDEN_DIR; NULL when unset or unreadable.
inline json_object_owner load_golden(const char *file)
{
	const char *dir = getenv("FOTA_GOLDEN_DIR");
	if (!dir)
		return nullptr;
	std::string path = std::string(dir) + "/" + file;
	return json_object_owner(json_object_from_file(path.c_str()));
}

inline json_object *member(json_object *obj, const char *key)
{
	json_object *value = nullptr;
	json_object_object_get_ex(obj, key, &value);
	return value;
}

inline std::string string_member(json_object *obj, const char *key)
{
	const char *text = json_object_get_string(member(obj, key));
	return text ? text : "";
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
			policy_.push_back({name ? names_[i].c_str() : nullptr,
					   static_cast<enum blobmsg_type>(json_object_get_int(member(entry, "type")))});
		}
	}

	const struct blobmsg_policy *data() const { return policy_.data(); }
	int size() const { return static_cast<int>(policy_.size()); }

private:
	std::vector<std::string> names_;
	std::vector<struct blobmsg_policy> policy_;
};

#endif
