// SPDX-License-Identifier: ISC
// The demo object "demo" of type "rpc-demo" that the recorded CLI transcript
// was made against: each method shows one thing the bus or the CLI does to
// arguments, replies and statuses. Like a device's plug-in it needs no C++
// library, which some toolchains cannot link into a shared object.
#include <json-c/json.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubus.h>
}

#include "owners.h"
#include "rpc_plugin.h"

namespace {

enum {
	ARGS_A,
	ARGS_S,
	ARGS_T,
	ARGS_B,
	__ARGS_MAX
};

// In the enum's order: C++ has no array designators.
const blobmsg_policy args_policy[__ARGS_MAX] = {
	{ "a", BLOBMSG_TYPE_INT32 },
	{ "s", BLOBMSG_TYPE_STRING },
	{ "t", BLOBMSG_TYPE_INT64 },
	{ "b", BLOBMSG_TYPE_BOOL },
};

enum {
	COUNT_N,
	__COUNT_MAX
};

const blobmsg_policy count_policy[__COUNT_MAX] = {
	{ "n", BLOBMSG_TYPE_INT32 },
};

const char *blob_type_name(unsigned int type)
{
	static const char *const names[] = { "UNSPEC", "ARRAY", "TABLE", "STRING", "INT64",
					     "INT32",  "INT16", "INT8",  "DOUBLE" };
	return type < sizeof(names) / sizeof(names[0]) ? names[type] : "?";
}

// Replies what arrived: every top-level attribute with its type, and what
// the policy made of them.
int demo_args(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
	      blob_attr *msg)
{
	blob_attr *tb[__ARGS_MAX];
	int rc = blobmsg_parse(args_policy, __ARGS_MAX, tb, blob_data(msg), blob_len(msg));

	blob_buffer reply;
	blob_buf_init(reply.get(), 0);
	blobmsg_add_u32(reply.get(), "parse_rc", static_cast<uint32_t>(rc));
	void *received = blobmsg_open_array(reply.get(), "received");
	blob_attr *attr;
	size_t rem;
	blob_for_each_attr(attr, msg, rem)
	{
		const char *name = blobmsg_name(attr);
		const char *type = blob_type_name(blob_id(attr));
		const size_t size = strlen(name) + 1 + strlen(type) + 1;
		malloced<char> entry(static_cast<char *>(malloc(size)));
		if (!entry)
			return UBUS_STATUS_UNKNOWN_ERROR;
		snprintf(entry.get(), size, "%s:%s", name, type);
		blobmsg_add_string(reply.get(), nullptr, entry.get());
	}
	blobmsg_close_array(reply.get(), received);

	blobmsg_add_u8(reply.get(), "a_present", tb[ARGS_A] != nullptr);
	if (tb[ARGS_A])
		blobmsg_add_u32(reply.get(), "a", blobmsg_get_u32(tb[ARGS_A]));
	blobmsg_add_u8(reply.get(), "s_present", tb[ARGS_S] != nullptr);
	if (tb[ARGS_S])
		blobmsg_add_string(reply.get(), "s", blobmsg_get_string(tb[ARGS_S]));
	blobmsg_add_u8(reply.get(), "t_present", tb[ARGS_T] != nullptr);
	if (tb[ARGS_T])
		blobmsg_add_u64(reply.get(), "t", blobmsg_get_u64(tb[ARGS_T]));
	blobmsg_add_u8(reply.get(), "b_present", tb[ARGS_B] != nullptr);
	if (tb[ARGS_B])
		blobmsg_add_u32(reply.get(), "b_u8", blobmsg_get_u8(tb[ARGS_B]));
	return ubus_send_reply(ctx, req, reply.head());
}

// A json-c document with each kind of value, uint64 ones beyond INT64_MAX too.
int demo_doc(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
	json_ref doc(json_object_new_object());
	json_add_member(doc.get(), "int", json_object_new_int(42));
	json_add_member(doc.get(), "neg", json_object_new_int(-1));
	json_add_member(doc.get(), "i64", json_object_new_int64(5000000000));
	json_add_member(doc.get(), "u64max", json_object_new_uint64(UINT64_MAX));
	json_add_member(doc.get(), "u64big", json_object_new_uint64(10000000000000000000u));
	json_add_member(doc.get(), "u64zero", json_object_new_uint64(0));
	json_add_member(doc.get(), "str", json_object_new_string("hello"));
	json_add_member(doc.get(), "empty_str", json_object_new_string(""));
	json_add_member(doc.get(), "bool_t", json_object_new_boolean(1));
	json_add_member(doc.get(), "bool_f", json_object_new_boolean(0));
	json_add_member(doc.get(), "empty_obj", json_object_new_object());
	json_object *nested = json_object_new_object();
	json_add_member(nested, "x", json_object_new_int(1));
	json_object *inner = json_object_new_object();
	json_add_member(inner, "y", json_object_new_string("z"));
	json_add_member(nested, "inner", inner);
	json_add_member(doc.get(), "nested", nested);

	blob_buffer reply;
	blob_buf_init(reply.get(), 0);
	blobmsg_add_object(reply.get(), doc.get());
	return ubus_send_reply(ctx, req, reply.head());
}

int demo_fail(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *)
{
	return UBUS_STATUS_INVALID_ARGUMENT;
}

int requested_count(blob_attr *msg)
{
	blob_attr *tb[__COUNT_MAX];
	blobmsg_parse(count_policy, __COUNT_MAX, tb, blob_data(msg), blob_len(msg));
	return tb[COUNT_N] ? static_cast<int32_t>(blobmsg_get_u32(tb[COUNT_N])) : 0;
}

// Returns n as the call's status, without a reply.
int demo_status(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *msg)
{
	return requested_count(msg);
}

// A reply of about n bytes, to find the bus's message limit.
int demo_big(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *msg)
{
	const int n = requested_count(msg);
	const size_t length = n > 0 ? static_cast<size_t>(n) : 0;
	malloced<char> text(static_cast<char *>(malloc(length + 1)));
	if (!text)
		return UBUS_STATUS_UNKNOWN_ERROR;
	memset(text.get(), 'x', length);
	text.get()[length] = '\0';
	blob_buffer reply;
	blob_buf_init(reply.get(), 0);
	blobmsg_add_string(reply.get(), "s", text.get());
	return ubus_send_reply(ctx, req, reply.head());
}

// On the device it blocks for 3 s to show the CLI's timeout; this bus has no
// timeouts, so it returns at once.
int demo_sleep(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *)
{
	return UBUS_STATUS_OK;
}

int demo_reply_then_fail(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
			 blob_attr *)
{
	blob_buffer reply;
	blob_buf_init(reply.get(), 0);
	blobmsg_add_string(reply.get(), "x", "y");
	ubus_send_reply(ctx, req, reply.head());
	return UBUS_STATUS_NO_DATA;
}

const ubus_method demo_methods[] = {
	UBUS_METHOD("args", demo_args, args_policy),
	UBUS_METHOD_NOARG("doc", demo_doc),
	UBUS_METHOD_NOARG("fail", demo_fail),
	UBUS_METHOD("status", demo_status, count_policy),
	UBUS_METHOD("big", demo_big, count_policy),
	UBUS_METHOD_NOARG("sleep", demo_sleep),
	UBUS_METHOD_NOARG("reply_then_fail", demo_reply_then_fail),
};

ubus_object_type demo_type = { "rpc-demo", 0, demo_methods, ARRAY_SIZE(demo_methods) };

ubus_object demo_object = {
	{}, "demo", 0, nullptr, &demo_type, nullptr, false, demo_methods, ARRAY_SIZE(demo_methods),
};

}  // namespace

extern "C" {

int demo_init(const rpc_daemon_ops *, ubus_context *ctx)
{
	return ubus_add_object(ctx, &demo_object);
}

__attribute__((visibility("default"))) rpc_plugin rpc_shared_plugin = { {}, demo_init };

}  // extern "C"
