// SPDX-License-Identifier: ISC
// Notifications: what a call changed, sent to the subscribers of the bus
// object as the method's name.
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bus_sizes.h"
#include "notifications.h"
#include "owners.h"

// A string attribute as libubus and the bus daemon add them: a head, the
// text and its NUL, padded.
static size_t string_attribute_size(size_t len)
{
	return BLOBMSG_PADDING(sizeof(struct blob_attr) + len + 1);
}

// The length of the name the bus daemon finds for the host's user or group;
// one the user database lacks counts as the id's decimal digits.
static size_t name_length(const char *name, unsigned long id)
{
	if (name)
		return strlen(name);
	size_t digits = 1;
	while (id /= 10)
		digits++;
	return digits;
}

// What the bus daemon adds to each subscriber's copy: the sender's user and
// group (24 bytes for root and root). Looked up once: the host never
// changes its own ids, and progress may be reported many times a second.
static size_t sender_attributes_size()
{
	static size_t size;
	if (!size) {
		const struct passwd *user = getpwuid(geteuid());
		size = string_attribute_size(
			name_length(user ? user->pw_name : nullptr, geteuid()));
		const struct group *group = getgrgid(getegid());
		size += string_attribute_size(
			name_length(group ? group->gr_name : nullptr, getegid()));
	}
	return size;
}

// What a notification takes of the bus's limit besides its members: the
// message's head, the object id attribute (8 bytes), the type as a string
// attribute and the data attribute's head; libubus adds a no-reply attribute
// (8 bytes) to one that is not waited for, and the bus daemon the sender's
// user and group. Past the limit at the sender the device's libubus crashes
// the host; past it at a subscriber the copy is never delivered.
static size_t notification_overhead(const char *type)
{
	return sizeof(struct blob_attr) + 8 + string_attribute_size(strlen(type)) +
	       sizeof(struct blob_attr) + 8 + sender_attributes_size();
}

static void build_and_send(struct blob_buf *msg, struct ubus_context *ctx, struct ubus_object *obj,
			   const char *type, const notification_members &members)
{
	const size_t overhead = notification_overhead(type);
	size_t budget = bus_max_msglen - overhead;
	if (!members.fits(members.context, budget)) {
		fprintf(stderr,
			"zov_fota: %s notification too large for the bus (over %zu bytes with what the bus adds), not sent\n",
			type, bus_max_msglen);
		return;
	}
	const size_t size = sizeof(struct blob_attr) + (bus_max_msglen - overhead - budget);
	if (!reserve_blob(msg, size)) {
		fprintf(stderr,
			"zov_fota: no memory for a %s notification of %zu bytes, not sent\n", type,
			size);
		return;
	}
	members.fill(members.context, msg);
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
		       const notification_members &members)
{
	struct blob_buf *msg = notification.get();
	build_and_send(msg, ctx, obj, type, members);
	if (msg->buflen > kept_buffer_size)
		blob_buf_free(msg);
}
