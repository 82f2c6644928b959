// SPDX-License-Identifier: ISC
// An object "counter" whose method "next" replies {"count": N} with N one
// more each call: state that a script session must keep from line to line.
extern "C" {
#include <libubus.h>
}

#include "owners.h"
#include "rpc_plugin.h"

namespace {

uint32_t count;

int counter_next(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
		 blob_attr *)
{
	blob_buffer reply;
	blob_buf_init(reply.get(), 0);
	blobmsg_add_u32(reply.get(), "count", ++count);
	return ubus_send_reply(ctx, req, reply.head());
}

const ubus_method counter_methods[] = {
	UBUS_METHOD_NOARG("next", counter_next),
};

ubus_object_type counter_type = { "counter", 0, counter_methods, ARRAY_SIZE(counter_methods) };

ubus_object counter_object = {
	{},      "counter",       0,
	nullptr, &counter_type,   nullptr,
	false,   counter_methods, ARRAY_SIZE(counter_methods),
};

}  // namespace

extern "C" {

static int counter_init(const rpc_daemon_ops *, ubus_context *ctx)
{
	return ubus_add_object(ctx, &counter_object);
}

__attribute__((visibility("default"))) rpc_plugin rpc_shared_plugin = { {}, counter_init };

}  // extern "C"
