/* SPDX-License-Identifier: ISC */
/*
 * Named, typed attributes (blobmsg) on top of blob buffers. An extended
 * attribute carries a name header: a big-endian 16-bit name length, the name,
 * a NUL and zero padding to 4 bytes; the value follows, integers big-endian.
 */
#ifndef LIBUBOX_BLOBMSG_H
#define LIBUBOX_BLOBMSG_H

#include <stdarg.h>
#include "blob.h"

/* Writes and reads typed values that may carry a name, leaving the outer attribute header to
   blob.h. The typed add functions turn a value into big-endian bytes and pass them to
   blobmsg_add_field. The getters find the value through blobmsg_data, which skips any name header,
   and turn it back to host order. Getters check neither type nor length, so an attribute from
   elsewhere needs blobmsg_check_attr first. Nested lists are filled between an open call and the
   close call that takes its cookie. */
#define BLOBMSG_ALIGN 2
/* Rounds up to a multiple of 1 << 2 = 4: 5 gives 8, and 8 stays 8. */
#define BLOBMSG_PADDING(len) (((len) + (1 << BLOBMSG_ALIGN) - 1) & ~((1 << BLOBMSG_ALIGN) - 1))

/* These ids share the header's id bits with BLOB_ATTR_* but number types differently: 4 is INT64
   here and BLOB_ATTR_INT8 there, so the two sets cannot be mixed. */
enum blobmsg_type {
	BLOBMSG_TYPE_UNSPEC,
	BLOBMSG_TYPE_ARRAY,
	BLOBMSG_TYPE_TABLE,
	BLOBMSG_TYPE_STRING,
	BLOBMSG_TYPE_INT64,
	BLOBMSG_TYPE_INT32,
	BLOBMSG_TYPE_INT16,
	BLOBMSG_TYPE_INT8,
	BLOBMSG_TYPE_DOUBLE,
	__BLOBMSG_TYPE_LAST,
	BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
	/* An alias, so a stored INT8 and a bool cannot be told apart; the JSON printer writes both as
	   true or false. */
	BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
	/* Policy-only: accepts INT8, INT16, INT32 and INT64. */
	BLOBMSG_CAST_INT64 = __BLOBMSG_TYPE_LAST,
};

struct blobmsg_hdr {
	/* Big-endian, and without the terminating NUL, for which blobmsg_hdrlen adds 1. */
	uint16_t namelen;
	uint8_t name[];
} __packed;

struct blobmsg_policy {
	const char *name;
	enum blobmsg_type type;
};

static inline int blobmsg_hdrlen(unsigned int namelen)
{
	/* A 3-byte name takes 2 + 3 + 1 = 6 bytes, padded to 8; an empty name still takes 4. */
	return BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
}

static inline uint16_t blobmsg_namelen(const struct blobmsg_hdr *hdr)
{
	return be16_to_cpu(hdr->namelen);
}

/* Meaningful only for an extended attribute: without a name header this points into the value
   itself, so test blob_is_extended first. */
static inline const char *blobmsg_name(const struct blob_attr *attr)
{
	const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *) blob_data(attr);
	return (const char *) hdr->name;
}

static inline int blobmsg_type(const struct blob_attr *attr)
{
	return (int) blob_id(attr);
}

/* The value: after the name header of an extended attribute, else the payload. */
static inline void *blobmsg_data(const struct blob_attr *attr)
{
	char *data;

	if (!attr)
		return NULL;
	data = (char *) blob_data(attr);
	if (blob_is_extended(attr))
		data += blobmsg_hdrlen(blobmsg_namelen((const struct blobmsg_hdr *) data));
	return data;
}

/* Not clamped, as on the device: a name header longer than the payload wraps around. */
static inline size_t blobmsg_data_len(const struct blob_attr *attr)
{
	const char *start, *end;

	if (!attr)
		return 0;
	start = (const char *) blob_data(attr);
	end = (const char *) blobmsg_data(attr);
	/* With a raw length of 16 and a 3-byte name, the payload is 12 and the name header 8, which
	   leaves 4 bytes of value. */
	return blob_len(attr) - (size_t) (end - start);
}

static inline size_t blobmsg_len(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr);
}

bool blobmsg_check_attr(const struct blob_attr *attr, bool name);
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len);

int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
		  void *data, unsigned int len);

/* Takes data already in wire order. A value without bytes, such as JSON null, is passed as NULL
   with length 0. */
int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
		      unsigned int len);

static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val)
{
	uint64_t bits;
	/* Copies the bit pattern, so that the byte swap works on an integer and not on a double. */
	memcpy(&bits, &val, sizeof(bits));
	bits = cpu_to_be64(bits);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_DOUBLE, name, &bits, 8);
}

static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val)
{
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, 1);
}

static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val)
{
	val = cpu_to_be16(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &val, 2);
}

static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val)
{
	val = cpu_to_be32(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &val, 4);
}

static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val)
{
	val = cpu_to_be64(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &val, 8);
}

static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string)
{
	/* The length counts the NUL, which lets blobmsg_get_string return a pointer straight into the
	   attribute. string must not be NULL, as strlen reads it. */
	return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string,
				 (unsigned int) strlen(string) + 1);
}

void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);

static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, true);
}

static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, false);
}

static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline int blobmsg_buf_init(struct blob_buf *buf)
{
	return blob_buf_init(buf, BLOBMSG_TYPE_TABLE);
}

static inline uint8_t blobmsg_get_u8(struct blob_attr *attr)
{
	return *(const uint8_t *) blobmsg_data(attr);
}

static inline bool blobmsg_get_bool(struct blob_attr *attr)
{
	return *(const uint8_t *) blobmsg_data(attr) != 0;
}

static inline uint16_t blobmsg_get_u16(struct blob_attr *attr)
{
	uint16_t v;
	/* memcpy because the value may lie at an address unfit for a direct 16-bit load. */
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be16_to_cpu(v);
}

static inline uint32_t blobmsg_get_u32(struct blob_attr *attr)
{
	uint32_t v;
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be32_to_cpu(v);
}

static inline uint64_t blobmsg_get_u64(struct blob_attr *attr)
{
	uint64_t v;
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be64_to_cpu(v);
}

static inline double blobmsg_get_double(struct blob_attr *attr)
{
	uint64_t bits = blobmsg_get_u64(attr);
	double v;
	memcpy(&v, &bits, sizeof(v));
	return v;
}

static inline char *blobmsg_get_string(struct blob_attr *attr)
{
	/* Passes NULL through, unlike the numeric getters, which would read from it. */
	if (!attr)
		return NULL;
	return (char *) blobmsg_data(attr);
}

/* Widen an integer matched through BLOBMSG_CAST_INT64 by its own type. */
static inline uint64_t blobmsg_cast_u64(struct blob_attr *attr)
{
	/* Zero-extends: an INT8 holding 0xff gives 255, where blobmsg_cast_s64 gives -1. Other types
	   give 0, the same as a stored zero. */
	switch (blob_id(attr)) {
	case BLOBMSG_TYPE_INT8:
		return blobmsg_get_u8(attr);
	case BLOBMSG_TYPE_INT16:
		return blobmsg_get_u16(attr);
	case BLOBMSG_TYPE_INT32:
		return blobmsg_get_u32(attr);
	case BLOBMSG_TYPE_INT64:
		return blobmsg_get_u64(attr);
	default:
		return 0;
	}
}

static inline int64_t blobmsg_cast_s64(struct blob_attr *attr)
{
	switch (blob_id(attr)) {
	case BLOBMSG_TYPE_INT8:
		/* The cast to the signed type of the same width must come before widening, or a stored -1
		   would come out as 255. */
		return (int8_t) blobmsg_get_u8(attr);
	case BLOBMSG_TYPE_INT16:
		return (int16_t) blobmsg_get_u16(attr);
	case BLOBMSG_TYPE_INT32:
		return (int32_t) blobmsg_get_u32(attr);
	case BLOBMSG_TYPE_INT64:
		return (int64_t) blobmsg_get_u64(attr);
	default:
		return 0;
	}
}

/* A NULL attr gives rem 0 and no pass. The step lowers rem before moving pos, since both need the
   current element's length. attr is evaluated more than once, so it should have no side effects. */
#define blobmsg_for_each_attr(pos, attr, rem) \
	for (rem = (attr) ? blobmsg_data_len(attr) : 0, \
	    pos = (struct blob_attr *) ((attr) ? blobmsg_data(attr) : NULL); \
	     rem >= sizeof(struct blob_attr) && blob_pad_len(pos) <= rem && \
	     blob_pad_len(pos) >= sizeof(struct blob_attr); \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

#endif
