// SPDX-License-Identifier: ISC
// The cookie of an open nest: the parent's offset in the buffer, which stays
// valid when the buffer moves. It is offset by BLOB_COOKIE so that it is never
// NULL, the failure value of the calls that return it.
#ifndef PLATFORM_LIBUBOX_NEST_COOKIE_H
#define PLATFORM_LIBUBOX_NEST_COOKIE_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <libubox/blob.h>
}

inline size_t offset_in_buf(const struct blob_buf *buf, const struct blob_attr *attr)
{
	return static_cast<size_t>(reinterpret_cast<const char *>(attr) -
				   static_cast<const char *>(buf->buf));
}

inline void *nest_cookie_of(size_t parent_offset)
{
	return reinterpret_cast<void *>(static_cast<uintptr_t>(parent_offset + BLOB_COOKIE));
}

inline size_t nest_cookie_offset(void *cookie)
{
	return static_cast<size_t>(reinterpret_cast<uintptr_t>(cookie) - BLOB_COOKIE);
}

// Makes a freshly placed nest the head, so that what follows goes inside it;
// NULL when placing it failed. Until then the head is still the parent:
// placing a child only re-bases it when the buffer moves.
inline void *enter_nest(struct blob_buf *buf, struct blob_attr *nested)
{
	if (!nested)
		return NULL;
	void *cookie = nest_cookie_of(offset_in_buf(buf, buf->head));
	buf->head = nested;
	return cookie;
}

#endif
