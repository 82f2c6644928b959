// SPDX-License-Identifier: ISC
// The state documents, their conversion into replies, and the methods that
// read them.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "bus_sizes.h"
#include "fota_state.h"
#include "methods.h"
#include "owners.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

json_object *INFO_OBJ;
json_object *MODEMS_OBJ;
json_object *PROC_OBJ;

// A reply adds a 4-byte head and an 8-byte object id to its blob within the
// bus's limit; a larger one makes the bus daemon drop the host's whole
// connection, taking every object of the host with it.
static const size_t max_reply_blob = bus_max_msglen - 12;

// ---- What a conversion writes ----

// Nothing is summed but what take_from_budget() admits, and a name or a string lies in
// memory, so its length and a few bytes more fit even a 32-bit size_t: no
// count can overflow. The walk ends as soon as the budget runs out. It goes
// as deep as the document, which only the plug-in builds, three levels at
// most, as libblobmsg_json's conversion itself does.
// NOLINTNEXTLINE(misc-no-recursion)
bool json_element_fits(const char *name, json_object *value, size_t &budget)
{
	// A name of 64 KiB or more takes its whole length too: only its length
	// field is cut.
	const size_t namelen = name ? strlen(name) : 0;
	if (!take_from_budget(budget, blobmsg_attr_size(namelen, 0)))
		return false;
	switch (json_object_get_type(value)) {
	case json_type_object:
		if (const void *members = json_object_get_userdata(value))
			return take_from_budget(budget, reinterpret_cast<uintptr_t>(members));
		return json_members_fit(value, budget);
	case json_type_array: {
		const size_t count = json_object_array_length(value);
		for (size_t i = 0; i < count; i++) {
			if (!json_element_fits(nullptr, json_object_array_get_idx(value, i),
					       budget))
				return false;
		}
		return true;
	}
	case json_type_string:
		// Written up to its first NUL, as blobmsg_add_string writes it.
		return take_from_budget(budget,
					BLOBMSG_PADDING(strlen(json_object_get_string(value)) + 1));
	case json_type_boolean:
		return take_from_budget(budget, BLOBMSG_PADDING(sizeof(uint8_t)));
	case json_type_int: {
		// By json_object_get_int64, which reads a uint64 above INT64_MAX as
		// INT64_MAX.
		const int64_t number = json_object_get_int64(value);
		return take_from_budget(budget, number >= INT32_MIN && number <= INT32_MAX
							? sizeof(int32_t)
							: sizeof(int64_t));
	}
	case json_type_double:
		return take_from_budget(budget, sizeof(double));
	case json_type_null:
		return true;
	}
	return false;
}

// NOLINTNEXTLINE(misc-no-recursion)
bool json_members_fit(json_object *doc, size_t &budget)
{
	for (struct lh_entry *entry = lh_table_head(json_object_get_object(doc)); entry;
	     entry = lh_entry_next(entry)) {
		if (!json_element_fits(static_cast<const char *>(lh_entry_k(entry)),
				       static_cast<json_object *>(lh_entry_v(entry)), budget))
			return false;
	}
	return true;
}

void remember_members_size(json_object *entry)
{
	size_t budget = SIZE_MAX;
	json_members_fit(entry, budget);
	// An empty table keeps none, which the walk reads as "not remembered".
	// The size goes in json-c's pointer slot and is never dereferenced.
	// NOLINTNEXTLINE(performance-no-int-to-ptr)
	json_object_set_userdata(entry, reinterpret_cast<void *>(SIZE_MAX - budget), nullptr);
}

bool reserve_blob(struct blob_buf *buf, size_t bytes)
{
	if (blob_buf_init(buf, 0) < 0)
		return false;
	// libubox grows by more than it is asked for, at least a byte more.
	const size_t room = static_cast<size_t>(buf->buflen);
	return bytes <= room || blob_buf_grow(buf, static_cast<int>(bytes - room));
}

int send_json_reply(struct ubus_context *ctx, struct ubus_request_data *req, json_object *doc)
{
	if (!doc) {
		fputs("zov_fota: no document to reply with, memory ran out when it was built\n",
		      stderr);
		return UBUS_STATUS_NO_MEMORY;
	}
	size_t budget = max_reply_blob - sizeof(struct blob_attr);
	if (!json_members_fit(doc, budget)) {
		fprintf(stderr,
			"zov_fota: reply too large for the bus (over %zu bytes), not sent\n",
			max_reply_blob);
		return UBUS_STATUS_NO_DATA;
	}
	const size_t size = max_reply_blob - budget;
	blob_buffer reply;
	if (!reserve_blob(reply.get(), size)) {
		fprintf(stderr, "zov_fota: no memory for a reply of %zu bytes, not sent\n", size);
		return UBUS_STATUS_NO_MEMORY;
	}
	if (!blobmsg_add_object(reply.get(), doc))
		return UBUS_STATUS_NO_DATA;
	ubus_send_reply(ctx, req, reply.head());
	return UBUS_STATUS_OK;
}

// ---- The documents ----

bool add_new_member(json_object *obj, const char *key, json_object *value)
{
	if (!value)
		return false;
	// Neither looked up nor copied: no later reply or update has to fetch the
	// key from an allocation of its own.
	if (json_object_object_add_ex(obj, key, value,
				      JSON_C_OBJECT_ADD_KEY_IS_NEW |
					      JSON_C_OBJECT_ADD_CONSTANT_KEY) == 0)
		return true;
	json_object_put(value);
	return false;
}

int get_info(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
	     const char *, struct blob_attr *)
{
	return send_json_reply(ctx, req, INFO_OBJ);
}

int get_process(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
		const char *, struct blob_attr *)
{
	return send_json_reply(ctx, req, PROC_OBJ);
}
