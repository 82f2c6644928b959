// SPDX-License-Identifier: ISC
// Blob buffers: one malloc'd area holding a head attribute whose payload is
// the attributes added so far. Positions inside the buffer are kept as offsets
// wherever a reallocation may move it.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "nest_cookie.h"

namespace {

constexpr size_t header_size = sizeof(struct blob_attr);

size_t pad_to_align(size_t len)
{
	return (len + BLOB_ATTR_ALIGN - 1) & ~static_cast<size_t>(BLOB_ATTR_ALIGN - 1);
}

void write_header(struct blob_attr *attr, int id, size_t raw_len)
{
	uint32_t id_len = (static_cast<uint32_t>(raw_len) & BLOB_ATTR_LEN_MASK) |
			  ((static_cast<uint32_t>(id) << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK);
	attr->id_len = cpu_to_be32(id_len);
}

// Where the device's libubox writes outside its buffer, this one stops the
// process instead, as surely as the device's dies and with the reason.
[[noreturn]] void fail_as_the_device_would(const char *what)
{
	fprintf(stderr, "libubox: %s\n", what);
	abort();
}

// The device's libubox grows by ((minlen / 256) + 1) * 256 bytes at a time, in
// int arithmetic, never by doubling: what a reply costs in memory and
// reallocations here is what it costs there, and a minlen of 0 still grows.
// The new tail is zeroed so that unwritten payload never leaks old contents.
bool grow_by_realloc(struct blob_buf *buf, int minlen)
{
	int delta = (minlen / 256 + 1) * 256;
	if (delta < 0)
		fail_as_the_device_would("blob_buf_grow: a negative size would shrink the buffer "
					 "and zero memory past it");
	size_t used = static_cast<size_t>(buf->buflen);
	size_t added = static_cast<size_t>(delta);

	void *grown = realloc(buf->buf, used + added);
	if (!grown)
		return false;
	memset(static_cast<char *>(grown) + used, 0, added);
	buf->buf = grown;
	buf->buflen = static_cast<int>(used + added);
	return true;
}

struct blob_attr *attr_at(const struct blob_buf *buf, size_t offset)
{
	return reinterpret_cast<struct blob_attr *>(static_cast<char *>(buf->buf) + offset);
}

// Places a fresh attribute of `payload` bytes at `offset`, growing the buffer
// as needed; the parent's length is the caller's business. As on the device,
// growth asks for the unpadded shortfall, and fails where the attribute's
// unpadded end would pass the 24-bit length limit: one ending on 0xfffffd to
// 0xffffff still fits (its padding reaches 0x1000000).
struct blob_attr *place_attr(struct blob_buf *buf, size_t offset, int id, size_t payload)
{
	size_t raw_len = header_size + payload;
	// More than the length field holds: the device's growth refuses it too.
	if (raw_len > BLOB_ATTR_LEN_MASK)
		return NULL;
	size_t end = offset + raw_len;
	size_t have = static_cast<size_t>(buf->buflen);
	if (end > have && !blob_buf_grow(buf, static_cast<int>(end - have)))
		return NULL;
	// Only a grow callback that gives less than asked, or a length that is no
	// multiple of 4, leaves too little room: the device would write the
	// attribute or its padding past the buffer.
	if (offset + pad_to_align(raw_len) > static_cast<size_t>(buf->buflen))
		fail_as_the_device_would(
			"blob_buf_grow: no room for the attribute and its padding after growing");

	struct blob_attr *attr = attr_at(buf, offset);
	write_header(attr, id, raw_len);
	blob_fill_pad(attr);
	return attr;
}

}  // namespace

extern "C" {

bool blob_buf_grow(struct blob_buf *buf, int required)
{
	if (static_cast<long long>(buf->buflen) + required > BLOB_ATTR_LEN_MASK)
		return false;
	if (!buf->grow)
		buf->grow = grow_by_realloc;

	size_t head_offset = buf->head ? offset_in_buf(buf, buf->head) : 0;
	if (!buf->grow(buf, required))
		return false;
	buf->head = attr_at(buf, head_offset);
	return true;
}

// The head is the buffer's start before placing it, so that growing re-bases
// it there rather than at a nest left open by the buffer's last use.
int blob_buf_init(struct blob_buf *buf, int id)
{
	buf->head = static_cast<struct blob_attr *>(buf->buf);
	return place_attr(buf, 0, id, 0) ? 0 : -ENOMEM;
}

void blob_buf_free(struct blob_buf *buf)
{
	free(buf->buf);
	buf->buf = NULL;
	buf->head = NULL;
	buf->buflen = 0;
}

void blob_set_raw_len(struct blob_attr *attr, unsigned int len)
{
	uint32_t id_len = be32_to_cpu(attr->id_len) & ~static_cast<uint32_t>(BLOB_ATTR_LEN_MASK);
	attr->id_len = cpu_to_be32(id_len | (len & BLOB_ATTR_LEN_MASK));
}

void blob_fill_pad(struct blob_attr *attr)
{
	size_t raw = blob_raw_len(attr);
	memset(reinterpret_cast<char *>(attr) + raw, 0, blob_pad_len(attr) - raw);
}

struct blob_attr *blob_memdup(struct blob_attr *attr)
{
	size_t len = blob_pad_len(attr);
	void *copy = malloc(len);
	if (!copy)
		return NULL;
	memcpy(copy, attr, len);
	return static_cast<struct blob_attr *>(copy);
}

struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload)
{
	if (payload < 0)
		return NULL;
	size_t head_offset = offset_in_buf(buf, buf->head);
	size_t offset = head_offset + blob_pad_len(buf->head);
	struct blob_attr *attr = place_attr(buf, offset, id, static_cast<size_t>(payload));
	if (!attr)
		return NULL;
	blob_set_raw_len(buf->head,
			 static_cast<unsigned int>(offset - head_offset + blob_pad_len(attr)));
	return attr;
}

struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len)
{
	struct blob_attr *attr = blob_new(buf, id, static_cast<int>(len));
	if (!attr)
		return NULL;
	if (len)
		memcpy(blob_data(attr), ptr, len);
	return attr;
}

void *blob_nest_start(struct blob_buf *buf, int id)
{
	return enter_nest(buf, blob_new(buf, id, 0));
}

// The nested attribute is the parent's last child, so the parent now ends
// where the nested one ends. The device reads and writes the parent wherever
// the cookie points: a NULL cookie, from a table or array that failed to open
// (past the 24-bit limit, or out of memory) and was closed anyway, puts it
// BLOB_COOKIE bytes before the buffer, and the process dies of SIGSEGV.
void blob_nest_end(struct blob_buf *buf, void *cookie)
{
	size_t parent_offset = nest_cookie_offset(cookie);
	if (parent_offset >= static_cast<size_t>(buf->buflen))
		fail_as_the_device_would(
			cookie ? "blob_nest_end: the cookie points outside the buffer"
			       : "blob_nest_end: NULL cookie, a nest that failed to open closed anyway");
	size_t nested_end = offset_in_buf(buf, buf->head) + blob_raw_len(buf->head);
	struct blob_attr *parent = attr_at(buf, parent_offset);
	blob_set_raw_len(parent, static_cast<unsigned int>(nested_end - parent_offset));
	buf->head = parent;
}

}  // extern "C"
