/* SPDX-License-Identifier: ISC */
/*
 * Binary attribute buffers of libubox. An attribute is a 32-bit big-endian
 * header (bit 31 extended, bits 30..24 type id, bits 23..0 length including
 * the header, excluding padding) followed by its payload, padded with zero
 * bytes to a multiple of 4.
 */
#ifndef LIBUBOX_BLOB_H
#define LIBUBOX_BLOB_H

#include <stdbool.h>
#include <stdint.h>
#include <string.h>
#include "utils.h"

#define BLOB_COOKIE 0x01234567

enum {
	BLOB_ATTR_UNSPEC,
	BLOB_ATTR_NESTED,
	BLOB_ATTR_BINARY,
	BLOB_ATTR_STRING,
	BLOB_ATTR_INT8,
	BLOB_ATTR_INT16,
	BLOB_ATTR_INT32,
	BLOB_ATTR_INT64,
	BLOB_ATTR_DOUBLE,
	BLOB_ATTR_LAST
};

#define BLOB_ATTR_ID_MASK 0x7f000000
#define BLOB_ATTR_ID_SHIFT 24
#define BLOB_ATTR_LEN_MASK 0x00ffffff
#define BLOB_ATTR_ALIGN 4
#define BLOB_ATTR_EXTENDED 0x80000000

struct blob_attr {
	uint32_t id_len;
	char data[];
} __packed;

struct blob_attr_info {
	unsigned int type;
	unsigned int minlen;
	unsigned int maxlen;
	bool (*validate)(const struct blob_attr_info *, struct blob_attr *);
};

struct blob_buf {
	struct blob_attr *head;
	bool (*grow)(struct blob_buf *buf, int minlen);
	int buflen;
	void *buf;
};

/* The struct is packed: wire data need not be aligned. */
static inline void *blob_data(const struct blob_attr *attr)
{
	return (void *) ((const char *) attr + sizeof(struct blob_attr));
}

static inline unsigned int blob_id(const struct blob_attr *attr)
{
	return (be32_to_cpu(attr->id_len) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const struct blob_attr *attr)
{
	return (be32_to_cpu(attr->id_len) & BLOB_ATTR_EXTENDED) != 0;
}

static inline size_t blob_raw_len(const struct blob_attr *attr)
{
	return be32_to_cpu(attr->id_len) & BLOB_ATTR_LEN_MASK;
}

/*
 * Payload length. Not clamped, as on the device: a raw length under the
 * header's size wraps around to a huge one, so check an attribute from
 * elsewhere (blobmsg_check_attr) before walking or reading it.
 */
static inline size_t blob_len(const struct blob_attr *attr)
{
	return blob_raw_len(attr) - sizeof(struct blob_attr);
}

static inline size_t blob_pad_len(const struct blob_attr *attr)
{
	size_t len = blob_raw_len(attr);
	return (len + BLOB_ATTR_ALIGN - 1) & ~(size_t) (BLOB_ATTR_ALIGN - 1);
}

static inline struct blob_attr *blob_next(const struct blob_attr *attr)
{
	return (struct blob_attr *) ((const char *) attr + blob_pad_len(attr));
}

static inline uint8_t blob_get_u8(const struct blob_attr *attr)
{
	return *(const uint8_t *) blob_data(attr);
}

static inline uint32_t blob_get_u32(const struct blob_attr *attr)
{
	uint32_t v;
	memcpy(&v, blob_data(attr), sizeof(v));
	return be32_to_cpu(v);
}

static inline uint64_t blob_get_u64(const struct blob_attr *attr)
{
	uint64_t v;
	memcpy(&v, blob_data(attr), sizeof(v));
	return be64_to_cpu(v);
}

static inline const char *blob_get_string(const struct blob_attr *attr)
{
	return (const char *) blob_data(attr);
}

int blob_buf_init(struct blob_buf *buf, int id);
void blob_buf_free(struct blob_buf *buf);
bool blob_buf_grow(struct blob_buf *buf, int required);

void blob_set_raw_len(struct blob_attr *attr, unsigned int len);
void blob_fill_pad(struct blob_attr *attr);
struct blob_attr *blob_memdup(struct blob_attr *attr);

struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload);
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len);
void *blob_nest_start(struct blob_buf *buf, int id);
void blob_nest_end(struct blob_buf *buf, void *cookie);

/*
 * Walks go on while pos starts an attribute lying whole within the rem bytes
 * left: a header remains, and the padded length is at least a header and
 * fits. So a length of 0 or one running past the end ends a walk quietly.
 * rem starts from the parent's own length, which only a check keeps inside
 * the parent's bytes.
 */
#define __blob_for_each_attr(pos, attr, rem) \
	for (pos = (struct blob_attr *) (attr); \
	     rem >= sizeof(struct blob_attr) && blob_pad_len(pos) <= rem && \
	     blob_pad_len(pos) >= sizeof(struct blob_attr); \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

#define blob_for_each_attr(pos, attr, rem) \
	for (rem = (attr) ? blob_len(attr) : 0, \
	    pos = (struct blob_attr *) ((attr) ? blob_data(attr) : NULL); \
	     rem >= sizeof(struct blob_attr) && blob_pad_len(pos) <= rem && \
	     blob_pad_len(pos) >= sizeof(struct blob_attr); \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

#endif
