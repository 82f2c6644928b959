// The state documents and the methods that read or reset them.
#include <stdio.h>

#include "fota_state.h"
#include "owners.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

json_object *INFO_OBJ;
json_object *MODEMS_OBJ;
json_object *PROC_OBJ;

// A reply adds a 4-byte head and an 8-byte object id to its blob within the
// bus's limit; a larger one makes the bus daemon drop the host's whole connection,
// taking every object of the host with it.
static const size_t max_reply_blob = bus_max_msglen - 12;

// A member's first value, of the JSON type its argument's policy entry
// implies: the type that set_info's and set_process's setter then overwrites.
static json_object *new_member(enum blobmsg_type type, int32_t number)
{
	switch (type) {
	case BLOBMSG_TYPE_INT32:
		return json_object_new_int(number);
	case BLOBMSG_TYPE_STRING:
		return json_object_new_string("");
	case BLOBMSG_CAST_INT64:
		return json_object_new_uint64(static_cast<uint64_t>(number));
	case BLOBMSG_TYPE_BOOL:
		return json_object_new_boolean(number != 0);
	default:
		return nullptr;
	}
}

// Adds the members that policy's arguments overwrite, in its order, at
// their defaults.
template <size_t N>
static void add_members(json_object *doc, const struct blobmsg_policy (&policy)[N],
			const int32_t (&defaults)[N])
{
	for (size_t i = 0; i < N; i++)
		json_add_member(doc, policy[i].name, new_member(policy[i].type, defaults[i]));
}

void info_init(void)
{
	INFO_OBJ = json_object_new_object();
	add_members(INFO_OBJ, set_info_policy, info_defaults);
	// Set only once the info document holds it: a failed add releases it.
	json_object *modems = json_object_new_object();
	MODEMS_OBJ = json_add_member(INFO_OBJ, "modems", modems) ? modems : nullptr;
}

void process_init(void)
{
	PROC_OBJ = json_object_new_object();
	add_members(PROC_OBJ, set_process_policy, process_defaults);
}

int send_json_reply(struct ubus_context *ctx, struct ubus_request_data *req, json_object *doc)
{
	blob_buffer reply;

	if (blob_buf_init(reply.get(), 0) < 0 || !blobmsg_add_object(reply.get(), doc))
		return UBUS_STATUS_NO_DATA;
	if (blob_pad_len(reply.head()) > max_reply_blob) {
		fprintf(stderr, "zov_fota: reply of %zu bytes is too large for the bus, not sent\n",
			blob_pad_len(reply.head()));
		return UBUS_STATUS_NO_DATA;
	}
	ubus_send_reply(ctx, req, reply.head());
	return UBUS_STATUS_OK;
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

int reset_info(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
	       const char *, struct blob_attr *)
{
	json_object_put(INFO_OBJ);
	info_init();
	notify_subscribers(ctx, obj, "reset_info",
			   [](struct blob_buf *b) { return blobmsg_add_object(b, INFO_OBJ); });
	return UBUS_STATUS_OK;
}
