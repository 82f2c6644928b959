// Notifications: what a call changed, sent to the subscribers of the bus
// object as the method's name.
#include <stdio.h>
#include <string.h>

#include "fota_state.h"
#include "owners.h"

// What a notification takes of the bus's message limit: a 4-byte head, the
// object id attribute (8 bytes), the type as a string attribute, then the
// message's blob. A larger one than the limit makes the bus daemon drop the
// host's whole connection.
static size_t notification_size(const char *type, struct blob_attr *msg)
{
	return 4 + 8 + BLOBMSG_PADDING(sizeof(struct blob_attr) + strlen(type) + 1) +
	       blob_pad_len(msg);
}

static void build_and_send(struct blob_buf *msg, struct ubus_context *ctx, struct ubus_object *obj,
			   const char *type, notification_fill_fn fill, void *context)
{
	if (blob_buf_init(msg, 0) < 0 || !fill(msg, context)) {
		fprintf(stderr, "zov_fota: %s notification cannot be built, not sent\n", type);
		return;
	}
	size_t size = notification_size(type, msg->head);
	if (size > bus_max_msglen) {
		fprintf(stderr,
			"zov_fota: %s notification of %zu bytes is too large for the bus, not sent\n",
			type, size);
		return;
	}
	// With no wait the result says only that it was queued: the bus holds a
	// copy of the message from then on.
	ubus_notify(ctx, obj, type, msg->head, -1);
}

// One buffer for every notification, kept from one to the next while it is
// small: progress may be reported many times a second, and a fresh buffer
// each time costs as much as the rest of the call.
static blob_buffer notification;
static const int kept_buffer_size = 4096;

void send_notification(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
		       notification_fill_fn fill, void *context)
{
	struct blob_buf *msg = notification.get();
	build_and_send(msg, ctx, obj, type, fill, context);
	if (msg->buflen > kept_buffer_size)
		blob_buf_free(msg);
}
