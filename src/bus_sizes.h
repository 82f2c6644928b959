// SPDX-License-Identifier: ISC
// What the bus carries: its limit, and what a document takes of it once
// converted to blobmsg attributes.
#ifndef FOTA_BUS_SIZES_H
#define FOTA_BUS_SIZES_H

#include <stddef.h>

#include <json-c/json.h>

// The platform's C headers carry no C++ guards of their own.
extern "C" {
#include <libubox/blobmsg.h>
}

// The largest padded blob a bus message may carry after its 8-byte header.
// The bus defines it only inside its own build; no installed header has it.
constexpr size_t bus_max_msglen = 1048576;

// What a named blobmsg attribute takes: its head, the name's 16-bit length,
// the name of namelen bytes and its NUL padded, then payload bytes of value
// padded.
constexpr size_t blobmsg_attr_size(size_t namelen, size_t payload)
{
	return sizeof(struct blob_attr) +
	       BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1) + BLOBMSG_PADDING(payload);
}

// Takes bytes off budget; false, leaving it as it was, when it has fewer.
constexpr bool take_from_budget(size_t &budget, size_t bytes)
{
	if (bytes > budget)
		return false;
	budget -= bytes;
	return true;
}

// What libblobmsg_json adds to a buffer converting doc's members
// (blobmsg_add_object) or value under name (blobmsg_add_json_element): each
// attribute's head, padded name and padded payload, with what tables and
// arrays hold. Taken off budget without allocating: false, with budget left
// at no particular value, once they would take more than it holds. doc is
// an object.
bool json_members_fit(json_object *doc, size_t &budget);
bool json_element_fits(const char *name, json_object *value, size_t &budget);

// Keeps in entry, a table stored whole and never changed in place, what its
// members take, which the walk then reads instead of visiting them again:
// sizing a reply of 10,000 entries otherwise costs up to a third of
// converting it, mostly in cache misses. Allocates nothing (json-c's
// userdata).
void remember_members_size(json_object *entry);

// Starts buf afresh with room for a blob of bytes in all, its head
// included, so that filling it never reallocates: on the device a
// reallocation that fails midway leaves a table open that libblobmsg_json
// then closes through NULL. False when memory ran out. bytes is within the
// bus's limit.
bool reserve_blob(struct blob_buf *buf, size_t bytes);

#endif
