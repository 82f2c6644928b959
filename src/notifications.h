// SPDX-License-Identifier: ISC
// Notifications of what a call changed, to the bus object's subscribers.
#ifndef FOTA_NOTIFICATIONS_H
#define FOTA_NOTIFICATIONS_H

#include <stddef.h>

#include <type_traits>

// The platform's C headers carry no C++ guards of their own.
extern "C" {
#include <libubus.h>
}

// What a notification holds: fits takes its members off budget as
// json_members_fit does, fill adds them to a buffer with room for them.
struct notification_members {
	bool (*fits)(void *context, size_t &budget);
	void (*fill)(void *context, struct blob_buf *msg);
	void *context;
};

// Sends the members to obj's subscribers as notification type, without
// waiting. One that the bus could not deliver, counted with what libubus
// and the bus daemon add on the way, or that finds no memory, is not sent:
// one line on standard error.
void send_notification(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
		       const notification_members &members);

// The same for callables bool(size_t &budget) and void(struct blob_buf *),
// and only while obj has subscribers: without any a call pays for this test
// alone.
template <typename Fits, typename Fill>
inline void notify_subscribers(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
			       Fits &&fits, Fill &&fill)
{
	if (!obj->has_subscribers)
		return;
	struct callables {
		std::remove_reference_t<Fits> &fits;
		std::remove_reference_t<Fill> &fill;
	} both = { fits, fill };
	send_notification(ctx, obj, type,
			  { [](void *context, size_t &budget) {
				   return static_cast<callables *>(context)->fits(budget);
			   },
			    [](void *context, struct blob_buf *msg) {
				    static_cast<callables *>(context)->fill(msg);
			    },
			    &both });
}

#endif
