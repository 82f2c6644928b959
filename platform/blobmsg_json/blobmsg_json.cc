// SPDX-License-Identifier: ISC
// JSON <-> blobmsg. Building follows json-c's types member by member; printing
// walks attributes that may come from another process, so every element is
// validated before its value is read.
#include <inttypes.h>
#include <stdarg.h>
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

// As on the device, closed whether or not it opened: a table or array that
// does not fit (past the 24-bit length limit) gives a NULL cookie, and closing
// that ends the process in blob_nest_end.
bool add_json_nested(struct blob_buf *b, const char *name, json_object *obj, bool array)
{
	void *cookie = blobmsg_open_nested(b, name, array);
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

	void fail() { failed_ = true; }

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

// Whether pos starts an attribute lying whole within the rem bytes left, as
// the walks of blob.h and blobmsg.h require of each attribute they reach.
bool attr_fits(const struct blob_attr *pos, size_t rem)
{
	return rem >= sizeof(struct blob_attr) && blob_pad_len(pos) <= rem &&
	       blob_pad_len(pos) >= sizeof(struct blob_attr);
}

// A table or array being printed: where its walk stands.
struct open_list {
	struct blob_attr *next;
	size_t rem;
	bool array;
	bool first;
};

// The lists being printed, innermost last. On the heap: a message may nest as
// deep as its size allows, far deeper than a thread's stack would take. (The
// device's printer recurses per level and dies of it, at 200,000 nested
// arrays; this one need not copy that crash.)
class open_lists {
public:
	open_lists() = default;
	open_lists(const open_lists &) = delete;
	open_lists &operator=(const open_lists &) = delete;
	~open_lists() { free(lists_); }

	bool push(const open_list &list)
	{
		if (count_ == cap_) {
			size_t cap = cap_ ? cap_ * 2 : 16;
			auto *grown =
				static_cast<open_list *>(realloc(lists_, cap * sizeof(*lists_)));
			if (!grown)
				return false;
			lists_ = grown;
			cap_ = cap;
		}
		lists_[count_++] = list;
		return true;
	}

	open_list *innermost() { return count_ ? &lists_[count_ - 1] : NULL; }
	void pop() { count_--; }

private:
	open_list *lists_ = NULL;
	size_t count_ = 0;
	size_t cap_ = 0;
};

struct json_printer {
	json_printer(int indent_from, blobmsg_json_format_t cb, void *cb_priv)
	    : indent(indent_from >= 0), depth(indent_from >= 0 ? indent_from : 0), format_value(cb),
	      priv(cb_priv)
	{
	}

	json_text text;
	open_lists lists;
	bool indent;
	int depth;
	blobmsg_json_format_t format_value;
	void *priv;
};

// The device's printer indents by at most this many tabs, however deep.
constexpr int max_indent_tabs = 16;

// A newline and the depth in tabs when indenting; nothing otherwise.
void print_separator(json_printer &p)
{
	if (!p.indent)
		return;
	p.text.append_char('\n');
	for (int i = 0; i < p.depth && i < max_indent_tabs; i++)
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

__attribute__((format(printf, 2, 3))) void print_number(json_printer &p, const char *format, ...)
{
	// The device's buffer: a double printed with %lf takes up to 317
	// characters (sign, 309 digits, point, 6 decimals), so the most negative
	// ones lose their last digit, there as here.
	char number[317];
	va_list args;
	va_start(args, format);
	vsnprintf(number, sizeof(number), format, args);
	va_end(args);
	p.text.append(number);
}

void open_list_of(json_printer &p, struct blob_attr *data, size_t len, bool array)
{
	p.text.append_char(array ? '[' : '{');
	p.depth++;
	print_separator(p);
	if (!p.lists.push({ data, len, array, true }))
		p.text.fail();
}

void close_innermost(json_printer &p)
{
	bool array = p.lists.innermost()->array;
	p.lists.pop();
	p.depth--;
	print_separator(p);
	p.text.append_char(array ? ']' : '}');
}

// Prints attr's name and value; a table or array is only opened, its
// elements follow from print_open_lists.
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

	switch (blob_id(attr)) {
	case BLOBMSG_TYPE_UNSPEC:
		p.text.append("null");
		break;
	case BLOBMSG_TYPE_BOOL:
		p.text.append(blobmsg_get_u8(attr) ? "true" : "false");
		break;
	case BLOBMSG_TYPE_INT16:
	case BLOBMSG_TYPE_INT32:
	case BLOBMSG_TYPE_INT64:
		print_number(p, "%" PRId64, blobmsg_cast_s64(attr));
		break;
	case BLOBMSG_TYPE_DOUBLE:
		print_number(p, "%lf", blobmsg_get_double(attr));
		break;
	case BLOBMSG_TYPE_STRING:
		print_string(p, blobmsg_get_string(attr));
		break;
	case BLOBMSG_TYPE_ARRAY:
	case BLOBMSG_TYPE_TABLE:
		open_list_of(p, static_cast<struct blob_attr *>(blobmsg_data(attr)),
			     blobmsg_data_len(attr), blob_id(attr) == BLOBMSG_TYPE_ARRAY);
		break;
	}
}

// The bytes of a list printed whole. The device takes blobmsg_data_len as it
// comes and, where an extended attribute's name header runs past its
// payload, walks on past the attribute; an empty list here.
struct list_bytes {
	struct blob_attr *first;
	size_t len;
};

list_bytes value_as_list(struct blob_attr *attr)
{
	size_t payload = blob_len(attr);
	if (!blob_is_extended(attr))
		return { static_cast<struct blob_attr *>(blob_data(attr)), payload };
	const auto *hdr = static_cast<const struct blobmsg_hdr *>(blob_data(attr));
	if (payload < sizeof(*hdr) ||
	    static_cast<size_t>(blobmsg_hdrlen(blobmsg_namelen(hdr))) > payload)
		return { static_cast<struct blob_attr *>(blob_data(attr)), 0 };
	return { static_cast<struct blob_attr *>(blobmsg_data(attr)), blobmsg_data_len(attr) };
}

// Walks the open lists, innermost first, until none is left. An element
// that fails validation prints nothing yet still gets its comma: the
// platform's printer behaves so, and its output is what callers compare.
void print_open_lists(json_printer &p)
{
	while (open_list *list = p.lists.innermost()) {
		struct blob_attr *pos = list->next;
		size_t rem = list->rem;
		if (!attr_fits(pos, rem)) {
			close_innermost(p);
			continue;
		}
		list->next = blob_next(pos);
		list->rem = rem - blob_pad_len(pos);
		if (!list->first) {
			p.text.append_char(',');
			print_separator(p);
		}
		list->first = false;
		// Read before printing: opening a nested list may move the stack.
		bool in_array = list->array;
		print_element(p, pos, in_array);
	}
}

}  // namespace

extern "C" {

// As on the device, a scalar that does not fit (past the 24-bit length limit,
// or out of memory) is silently left out: only a json-c type this does not
// know fails. A table or array that does not fit ends the process.
bool blobmsg_add_json_element(struct blob_buf *b, const char *name, struct json_object *obj)
{
	switch (json_object_get_type(obj)) {
	case json_type_object:
		return add_json_nested(b, name, obj, false);
	case json_type_array:
		return add_json_nested(b, name, obj, true);
	case json_type_string:
		blobmsg_add_string(b, name, json_object_get_string(obj));
		return true;
	case json_type_boolean:
		// json-c keeps the int it was given; the device stores its low 8
		// bits, so json_object_new_boolean(256) goes out as false.
		blobmsg_add_u8(b, name, static_cast<uint8_t>(json_object_get_boolean(obj)));
		return true;
	case json_type_int: {
		// A uint64 above INT64_MAX reads as INT64_MAX here, as on the device.
		int64_t value = json_object_get_int64(obj);
		if (value >= INT32_MIN && value <= INT32_MAX)
			blobmsg_add_u32(b, name, static_cast<uint32_t>(value));
		else
			blobmsg_add_u64(b, name, static_cast<uint64_t>(value));
		return true;
	}
	case json_type_double:
		blobmsg_add_double(b, name, json_object_get_double(obj));
		return true;
	case json_type_null:
		blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, NULL, 0);
		return true;
	default:
		return false;
	}
}

bool blobmsg_add_object(struct blob_buf *b, struct json_object *obj)
{
	// The device walks obj's members whatever obj is, and crashes on any
	// other type (NULL included); refused here, as a crash need not be copied.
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

// The device's printer gives NULL for a raw length under a header's and, for an
// element alone, for an empty payload; any other element that fails its check
// prints as "". A list is printed as a table whatever its type (a buffer's
// head is no blobmsg attribute), except that an extended ARRAY prints as one.
char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list, blobmsg_json_format_t cb,
				  void *priv, int indent)
{
	// The device reads a NULL attribute's length and crashes; it need not be copied.
	if (!attr || blob_raw_len(attr) < sizeof(struct blob_attr))
		return NULL;
	if (!list && blob_len(attr) == 0)
		return NULL;
	json_printer p(indent, cb, priv);
	if (list) {
		list_bytes value = value_as_list(attr);
		open_list_of(p, value.first, value.len,
			     blob_is_extended(attr) && blob_id(attr) == BLOBMSG_TYPE_ARRAY);
	} else {
		print_element(p, attr, false);
	}
	print_open_lists(p);
	return p.text.release();
}

}  // extern "C"
