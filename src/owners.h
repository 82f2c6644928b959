// RAII owners for the platform's C resources, so that every path of a
// handler or a child releases what it took.
#ifndef FOTA_OWNERS_H
#define FOTA_OWNERS_H

#include <memory>

#include <json-c/json.h>

extern "C" {
#include <libubox/blob.h>
}

struct json_put {
	void operator()(json_object *obj) const { json_object_put(obj); }
};

// One json-c reference.
using json_ref = std::unique_ptr<json_object, json_put>;

// Hands value's reference to obj under key; on failure the value is released.
inline bool json_add_member(json_object *obj, const char *key, json_object *value)
{
	if (json_object_object_add(obj, key, value) == 0)
		return true;
	json_object_put(value);
	return false;
}

// A blob buffer that starts zeroed, as blob_buf_init requires, and is freed
// when it goes out of scope.
class blob_buffer {
public:
	blob_buffer() = default;
	~blob_buffer() { blob_buf_free(&buf_); }
	blob_buffer(const blob_buffer &) = delete;
	blob_buffer &operator=(const blob_buffer &) = delete;

	struct blob_buf *get() { return &buf_; }
	struct blob_attr *head() const { return buf_.head; }

private:
	struct blob_buf buf_ {};
};

#endif
