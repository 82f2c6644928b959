// JSON <-> blobmsg. Building follows json-c's types member by member; printing
// walks attributes that may come from another process, so every element is
// validated before its value is read.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include <json-c/json.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

struct json_object_release {
	void operator()(json_object *obj) const { json_object_put(obj); }
};
using json_object_owner = std::unique_ptr<json_object, json_object_release>;

bool add_json_array(struct blob_buf *b, json_object *array)
{
	size_t count = json_object_array_length(array);
	for (size_t i = 0; i < count; i++) {
		if (!blobmsg_add_json_element(b, NULL, json_object_array_get_idx(array, i)))
			return false;
	}
	return true;
}

bool add_json_nested(struct blob_buf *b, const char *name, json_object *obj, bool array)
{
	void *cookie = blobmsg_open_nested(b, name, array);
	if (!cookie)
		return false;
	bool ok = array ? add_json_array(b, obj) : blobmsg_add_object(b, obj);
	blob_nest_end(b, cookie);
	return ok;
}

// A malloc'd text that remembers a failed allocation, so that the printer
// can run to the end and report the failure once.
class json_text {
public:
	json_text() = default;
	json_text(const json_text &) = delete;
	json_text &operator=(const json_text &) = delete;
	~json_text() { free(buf_); }

	void append(const char *text, size_t len)
	{
		if (failed_ || !reserve(len))
			return;
		memcpy(buf_ + len_, text, len);
		len_ += len;
	}

	void append(const char *text) { append(text, strlen(text)); }

	void append_char(char c) { append(&c, 1); }

	// Hands the NUL-terminated text to the caller; NULL when memory ran out.
	char *release()
	{
		if (failed_ || !reserve(0))
			return NULL;
		buf_[len_] = '\0';
		char *text = buf_;
		buf_ = NULL;
		return text;
	}

private:
	// Keeps room for len more bytes and the final NUL.
	bool reserve(size_t len)
	{
		if (len_ + len + 1 <= cap_)
			return true;
		size_t cap = cap_ ? cap_ : 256;
		while (cap < len_ + len + 1)
			cap *= 2;
		char *grown = static_cast<char *>(realloc(buf_, cap));
		if (!grown) {
			failed_ = true;
			return false;
		}
		buf_ = grown;
		cap_ = cap;
		return true;
	}

	char *buf_ = NULL;
	size_t len_ = 0;
	size_t cap_ = 0;
	bool failed_ = false;
};

struct json_printer {
	json_text text;
	bool indent;
	int depth;
	blobmsg_json_format_t format_value;
	void *priv;
};

void print_element(json_printer &p, struct blob_attr *attr, bool without_name);

// A newline and the depth in tabs when indenting; nothing otherwise.
void print_separator(json_printer &p)
{
	if (!p.indent)
		return;
	p.text.append_char('\n');
	for (int i = 0; i < p.depth; i++)
		p.text.append_char('\t');
}

// Stops at the first NUL and passes bytes from 0x7f up through unchanged:
// the platform prints what it was given, valid UTF-8 or not.
void print_string(json_printer &p, const char *s)
{
	p.text.append_char('"');
	for (; *s; s++) {
		unsigned char c = static_cast<unsigned char>(*s);
		const char *escape = NULL;
		switch (c) {
		case '"':
			escape = "\\\"";
			break;
		case '\\':
			escape = "\\\\";
			break;
		case '\b':
			escape = "\\b";
			break;
		case '\n':
			escape = "\\n";
			break;
		case '\t':
			escape = "\\t";
			break;
		case '\r':
			escape = "\\r";
			break;
		default:
			break;
		}
		if (escape) {
			p.text.append(escape);
		} else if (c < 0x20) {
			char hex[8];
			snprintf(hex, sizeof(hex), "\\u%04x", c);
			p.text.append(hex);
		} else {
			p.text.append_char(static_cast<char>(c));
		}
	}
	p.text.append_char('"');
}

// An element that fails validation prints nothing, yet still gets its comma:
// the platform's printer behaves so, and its output is what callers compare.
void print_list(json_printer &p, struct blob_attr *data, size_t len, bool array)
{
	p.text.append_char(array ? '[' : '{');
	p.depth++;
	print_separator(p);
	struct blob_attr *pos;
	size_t rem = len;
	bool first = true;
	__blob_for_each_attr(pos, data, rem) {
		if (!first) {
			p.text.append_char(',');
			print_separator(p);
		}
		print_element(p, pos, array);
		first = false;
	}
	p.depth--;
	print_separator(p);
	p.text.append_char(array ? ']' : '}');
}

void print_element(json_printer &p, struct blob_attr *attr, bool without_name)
{
	if (!blobmsg_check_attr(attr, false))
		return;

	if (!without_name && blob_is_extended(attr) && blobmsg_name(attr)[0]) {
		print_string(p, blobmsg_name(attr));
		p.text.append(p.indent ? ": " : ":");
	}

	if (p.format_value) {
		const char *custom = p.format_value(p.priv, attr);
		if (custom) {
			p.text.append(custom);
			return;
		}
	}

	// Large enough for any double printed with %lf: 309 digits, sign, point, 6 decimals.
	char number[330];
	switch (blob_id(attr)) {
	case BLOBMSG_TYPE_UNSPEC:
		p.text.append("null");
		return;
	case BLOBMSG_TYPE_BOOL:
		p.text.append(blobmsg_get_u8(attr) ? "true" : "false");
		return;
	case BLOBMSG_TYPE_INT16:
		snprintf(number, sizeof(number), "%" PRId16, static_cast<int16_t>(blobmsg_get_u16(attr)));
		break;
	case BLOBMSG_TYPE_INT32:
		snprintf(number, sizeof(number), "%" PRId32, static_cast<int32_t>(blobmsg_get_u32(attr)));
		break;
	case BLOBMSG_TYPE_INT64:
		snprintf(number, sizeof(number), "%" PRId64, static_cast<int64_t>(blobmsg_get_u64(attr)));
		break;
	case BLOBMSG_TYPE_DOUBLE:
		snprintf(number, sizeof(number), "%lf", blobmsg_get_double(attr));
		break;
	case BLOBMSG_TYPE_STRING:
		print_string(p, blobmsg_get_string(attr));
		return;
	case BLOBMSG_TYPE_ARRAY:
	case BLOBMSG_TYPE_TABLE:
		print_list(p, static_cast<struct blob_attr *>(blobmsg_data(attr)), blobmsg_data_len(attr),
			   blob_id(attr) == BLOBMSG_TYPE_ARRAY);
		return;
	default:
		return;
	}
	p.text.append(number);
}

}  // namespace

extern "C" {

bool blobmsg_add_json_element(struct blob_buf *b, const char *name, struct json_object *obj)
{
	switch (json_object_get_type(obj)) {
	case json_type_object:
		return add_json_nested(b, name, obj, false);
	case json_type_array:
		return add_json_nested(b, name, obj, true);
	case json_type_string:
		return blobmsg_add_string(b, name, json_object_get_string(obj)) == 0;
	case json_type_boolean:
		return blobmsg_add_u8(b, name, json_object_get_boolean(obj) ? 1 : 0) == 0;
	case json_type_int: {
		// A uint64 above INT64_MAX reads as INT64_MAX here, as on the device.
		int64_t value = json_object_get_int64(obj);
		if (value >= INT32_MIN && value <= INT32_MAX)
			return blobmsg_add_u32(b, name, static_cast<uint32_t>(value)) == 0;
		return blobmsg_add_u64(b, name, static_cast<uint64_t>(value)) == 0;
	}
	case json_type_double:
		return blobmsg_add_double(b, name, json_object_get_double(obj)) == 0;
	case json_type_null:
		return blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, NULL, 0) == 0;
	default:
		return false;
	}
}

bool blobmsg_add_object(struct blob_buf *b, struct json_object *obj)
{
	if (!json_object_is_type(obj, json_type_object))
		return false;
	struct json_object_iterator it = json_object_iter_begin(obj);
	struct json_object_iterator end = json_object_iter_end(obj);
	for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
		if (!blobmsg_add_json_element(b, json_object_iter_peek_name(&it),
					      json_object_iter_peek_value(&it)))
			return false;
	}
	return true;
}

bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str)
{
	json_object_owner obj(json_tokener_parse(str));
	return obj && blobmsg_add_object(b, obj.get());
}

char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list,
				  blobmsg_json_format_t cb, void *priv, int indent)
{
	if (!attr)
		return NULL;
	json_printer p{json_text(), indent >= 0, indent >= 0 ? indent : 0, cb, priv};
	if (list)
		print_list(p, static_cast<struct blob_attr *>(blobmsg_data(attr)), blobmsg_data_len(attr),
			   blob_id(attr) == BLOBMSG_TYPE_ARRAY);
	else
		print_element(p, attr, false);
	return p.text.release();
}

}  // extern "C"
