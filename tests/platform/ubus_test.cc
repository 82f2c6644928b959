// SPDX-License-Identifier: ISC
// The in-process bus as a client sees it: registration, lookups and replies
// to calls made from inside a handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libubus.h>
}

#include "platform_test_support.h"
#include "sender_attributes.h"

namespace {

// Objects are declared before their bus: shutting it down unlinks them.
struct context_owner {
	struct ubus_context ctx;
	context_owner() { EXPECT_EQ(ubus_connect_ctx(&ctx, nullptr), 0); }
	context_owner(const context_owner &) = delete;
	context_owner &operator=(const context_owner &) = delete;
	~context_owner() { ubus_shutdown(&ctx); }
};

int no_op(struct ubus_context *, struct ubus_object *, struct ubus_request_data *, const char *,
	  struct blob_attr *)
{
	return UBUS_STATUS_OK;
}

const struct blobmsg_policy no_op_policy[] = { { "n", BLOBMSG_TYPE_INT32 } };
struct ubus_method no_op_methods[] = { UBUS_METHOD("no_op", no_op, no_op_policy) };
// Field by field: UBUS_OBJECT_TYPE initialises out of declaration order,
// which only C accepts.
template <size_t n>
struct ubus_object_type object_type(const char *name, struct ubus_method (&methods)[n])
{
	return { .name = name, .id = 0, .methods = methods, .n_methods = static_cast<int>(n) };
}

struct ubus_object_type no_op_type = object_type("no_op", no_op_methods);

struct ubus_object object_at(const char *path)
{
	struct ubus_object obj = {};
	obj.name = path;
	obj.type = &no_op_type;
	obj.methods = no_op_methods;
	obj.n_methods = ARRAY_SIZE(no_op_methods);
	return obj;
}

// What one lookup reported, and an object its first callback registers.
struct lookup_record {
	std::vector<std::string> paths;
	struct ubus_object *register_on_first = nullptr;
};

void record_lookup(struct ubus_context *ctx, struct ubus_object_data *data, void *priv)
{
	auto *record = static_cast<lookup_record *>(priv);
	record->paths.push_back(data->path);
	if (record->register_on_first) {
		EXPECT_EQ(ubus_add_object(ctx, record->register_on_first), UBUS_STATUS_OK);
		record->register_on_first = nullptr;
	}
}

TEST(InProcessBus, LookupReportsWhatWasRegisteredWhenItStarted)
{
	struct ubus_object later = object_at("m.b");
	struct ubus_object earlier = object_at("m.a");
	context_owner bus;
	ASSERT_EQ(ubus_add_object(&bus.ctx, &later), UBUS_STATUS_OK);

	lookup_record during;
	during.register_on_first = &earlier;
	EXPECT_EQ(ubus_lookup(&bus.ctx, nullptr, record_lookup, &during), UBUS_STATUS_OK);
	EXPECT_EQ(during.paths, std::vector<std::string>({ "m.b" }));

	lookup_record after;
	EXPECT_EQ(ubus_lookup(&bus.ctx, "m.*", record_lookup, &after), UBUS_STATUS_OK);
	EXPECT_EQ(after.paths, std::vector<std::string>({ "m.a", "m.b" }));
}

TEST(InProcessBus, LookupIdFindsExactPathsOnly)
{
	struct ubus_object objects[] = { object_at("zov.fota"), object_at("a"), object_at("zov"),
					 object_at("m.x") };
	struct ubus_object twin = object_at("zov");
	context_owner bus;
	for (struct ubus_object &obj : objects)
		ASSERT_EQ(ubus_add_object(&bus.ctx, &obj), UBUS_STATUS_OK);

	for (const struct ubus_object &obj : objects) {
		SCOPED_TRACE(obj.name);
		uint32_t id = 0;
		EXPECT_EQ(ubus_lookup_id(&bus.ctx, obj.name, &id), UBUS_STATUS_OK);
		EXPECT_EQ(id, obj.id);
	}
	for (const char *missing : { "", "b", "zov.", "zov.fota.x", "m" }) {
		SCOPED_TRACE(missing);
		uint32_t id = 7;
		EXPECT_EQ(ubus_lookup_id(&bus.ctx, missing, &id), UBUS_STATUS_NOT_FOUND);
		EXPECT_EQ(id, 7u);
	}
	EXPECT_EQ(ubus_add_object(&bus.ctx, &twin), UBUS_STATUS_INVALID_ARGUMENT);
}

// A method name longer than an attribute's 24-bit length: the signature
// cannot be built, and the object is not registered.
TEST(InProcessBus, AnObjectWhoseSignatureCannotBeBuiltIsRefused)
{
	const std::string long_name(BLOB_ATTR_LEN_MASK + 1, 'm');
	struct ubus_method methods[] = { UBUS_METHOD(long_name.c_str(), no_op, no_op_policy) };
	struct ubus_object_type type = object_type("long", methods);
	struct ubus_object obj = object_at("long");
	obj.type = &type;
	obj.methods = methods;
	context_owner bus;

	EXPECT_EQ(ubus_add_object(&bus.ctx, &obj), UBUS_STATUS_NO_MEMORY);
	uint32_t id;
	EXPECT_EQ(ubus_lookup_id(&bus.ctx, "long", &id), UBUS_STATUS_NOT_FOUND);
	EXPECT_TRUE(list_empty(&bus.ctx.objects));
}

// What nothing served here does is refused rather than half done: an object
// that asks to hear of its subscribers, taking an object with a path off
// the bus, and a call from inside a handler.
int status_inside;

int call_from_inside(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
		     const char *, struct blob_attr *)
{
	status_inside = ubus_invoke(ctx, obj->id, "no_op", nullptr, nullptr, nullptr, 0);
	return UBUS_STATUS_OK;
}

TEST(InProcessBus, WhatNothingServedHereDoesIsRefused)
{
	struct ubus_object told = object_at("told");
	told.subscribe_cb = [](struct ubus_context *, struct ubus_object *) {};
	struct ubus_method methods[] = { UBUS_METHOD_NOARG("call", call_from_inside),
					 UBUS_METHOD("no_op", no_op, no_op_policy) };
	struct ubus_object_type type = object_type("caller", methods);
	struct ubus_object caller = object_at("caller");
	caller.type = &type;
	caller.methods = methods;
	caller.n_methods = ARRAY_SIZE(methods);
	context_owner bus;
	uint32_t id;

	EXPECT_EQ(ubus_add_object(&bus.ctx, &told), UBUS_STATUS_NOT_SUPPORTED);
	EXPECT_EQ(ubus_lookup_id(&bus.ctx, "told", &id), UBUS_STATUS_NOT_FOUND);

	ASSERT_EQ(ubus_add_object(&bus.ctx, &caller), UBUS_STATUS_OK);
	EXPECT_EQ(ubus_remove_object(&bus.ctx, &caller), UBUS_STATUS_NOT_SUPPORTED);
	EXPECT_EQ(ubus_lookup_id(&bus.ctx, "caller", &id), UBUS_STATUS_OK);

	status_inside = -1;
	EXPECT_EQ(ubus_invoke(&bus.ctx, caller.id, "call", nullptr, nullptr, nullptr, 0),
		  UBUS_STATUS_OK);
	EXPECT_EQ(status_inside, UBUS_STATUS_NOT_SUPPORTED);
	EXPECT_EQ(ubus_invoke(&bus.ctx, caller.id, "no_op", nullptr, nullptr, nullptr, 0),
		  UBUS_STATUS_OK);
}

// ------------------------------------------------ subscribers and notifications

// A subscriber that records what reaches it, and may act on the bus when it
// does.
struct recording_subscriber {
	struct ubus_subscriber sub = {};
	std::vector<std::string> seen;  // "TYPE:" then the payload's bytes
	std::function<void(struct ubus_context *)> on_notification;

	recording_subscriber()
	{
		sub.cb = record;
		all().push_back(this);
	}
	~recording_subscriber() { all().erase(std::find(all().begin(), all().end(), this)); }
	recording_subscriber(const recording_subscriber &) = delete;
	recording_subscriber &operator=(const recording_subscriber &) = delete;

	// Found by its subscriber: with C++ members it has no layout that
	// container_of may rely on.
	static recording_subscriber *of(struct ubus_subscriber *s)
	{
		return *std::find_if(all().begin(), all().end(),
				     [s](const recording_subscriber *r) { return &r->sub == s; });
	}

	static std::vector<recording_subscriber *> &all()
	{
		static std::vector<recording_subscriber *> live;
		return live;
	}

	static int record(struct ubus_context *ctx, struct ubus_object *obj,
			  struct ubus_request_data *, const char *type, struct blob_attr *msg)
	{
		recording_subscriber *self = of(container_of(obj, struct ubus_subscriber, obj));
		EXPECT_EQ(blob_id(msg), UBUS_ATTR_DATA);
		EXPECT_FALSE(blob_is_extended(msg));
		self->seen.push_back(
			std::string(type) + ":" +
			std::string(static_cast<const char *>(blob_data(msg)), blob_len(msg)));
		if (self->on_notification)
			self->on_notification(ctx);
		return UBUS_STATUS_OK;
	}
};

// A message of one UNSPEC attribute named "s" with n bytes of data.
void fill_message(blob_buffer &msg, size_t n)
{
	ASSERT_EQ(blob_buf_init(msg.get(), 0), 0);
	ASSERT_EQ(blobmsg_add_field(msg.get(), BLOBMSG_TYPE_UNSPEC, "s", std::string(n, 'x').data(),
				    n),
		  0);
}

std::string payload_text(const blob_buffer &msg)
{
	return std::string(static_cast<const char *>(blob_data(msg.head())), blob_len(msg.head()));
}

TEST(InProcessBus, HasSubscribersFollowsTheFirstAndTheLastSubscriber)
{
	struct ubus_object watched = object_at("watched");
	recording_subscriber first, second, unregistered, automatic;
	automatic.sub.new_obj_cb = [](struct ubus_context *, struct ubus_subscriber *,
				      const char *) { return true; };
	context_owner bus;
	ASSERT_EQ(ubus_add_object(&bus.ctx, &watched), UBUS_STATUS_OK);
	ASSERT_EQ(ubus_register_subscriber(&bus.ctx, &first.sub), UBUS_STATUS_OK);
	ASSERT_EQ(ubus_register_subscriber(&bus.ctx, &second.sub), UBUS_STATUS_OK);
	EXPECT_NE(first.sub.obj.id, 0u);
	EXPECT_NE(first.sub.obj.id, second.sub.obj.id);
	EXPECT_NE(first.sub.obj.id, watched.id);
	EXPECT_EQ(ubus_register_subscriber(&bus.ctx, &first.sub), UBUS_STATUS_INVALID_ARGUMENT);
	EXPECT_EQ(ubus_register_subscriber(&bus.ctx, &automatic.sub), UBUS_STATUS_NOT_SUPPORTED);

	// Each step: what it returns, then has_subscribers.
	const struct {
		const char *what;
		std::function<int()> step;
		int status;
		bool has_subscribers;
	} steps[] = {
		{ "subscribing to no object",
		  [&] { return ubus_subscribe(&bus.ctx, &first.sub, watched.id + 1); },
		  UBUS_STATUS_NOT_FOUND, false },
		{ "an unregistered subscriber",
		  [&] { return ubus_subscribe(&bus.ctx, &unregistered.sub, watched.id); },
		  UBUS_STATUS_NOT_FOUND, false },
		{ "the first subscriber",
		  [&] { return ubus_subscribe(&bus.ctx, &first.sub, watched.id); }, UBUS_STATUS_OK,
		  true },
		{ "the same again",
		  [&] { return ubus_subscribe(&bus.ctx, &first.sub, watched.id); }, UBUS_STATUS_OK,
		  true },
		{ "a second", [&] { return ubus_subscribe(&bus.ctx, &second.sub, watched.id); },
		  UBUS_STATUS_OK, true },
		{ "the first leaves",
		  [&] { return ubus_unsubscribe(&bus.ctx, &first.sub, watched.id); },
		  UBUS_STATUS_OK, true },
		{ "the first leaves again",
		  [&] { return ubus_unsubscribe(&bus.ctx, &first.sub, watched.id); },
		  UBUS_STATUS_NOT_FOUND, true },
		{ "the last leaves",
		  [&] { return ubus_unsubscribe(&bus.ctx, &second.sub, watched.id); },
		  UBUS_STATUS_OK, false },
		{ "it comes back",
		  [&] { return ubus_subscribe(&bus.ctx, &second.sub, watched.id); }, UBUS_STATUS_OK,
		  true },
		{ "its object goes",
		  [&] { return ubus_unregister_subscriber(&bus.ctx, &second.sub); }, UBUS_STATUS_OK,
		  false },
		{ "a subscriber that went cannot subscribe",
		  [&] { return ubus_subscribe(&bus.ctx, &second.sub, watched.id); },
		  UBUS_STATUS_NOT_FOUND, false },
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.what);
		EXPECT_EQ(s.step(), s.status);
		EXPECT_EQ(watched.has_subscribers, s.has_subscribers);
	}
	// Subscribers are no objects a client finds.
	lookup_record listed;
	EXPECT_EQ(ubus_lookup(&bus.ctx, nullptr, record_lookup, &listed), UBUS_STATUS_OK);
	EXPECT_EQ(listed.paths, std::vector<std::string>({ "watched" }));
}

TEST(InProcessBus, NotificationsReachEverySubscriberInTheOrderTheyCame)
{
	struct ubus_object watched = object_at("watched");
	struct ubus_object other = object_at("other");
	recording_subscriber first, second, of_other;
	context_owner bus;
	ASSERT_EQ(ubus_add_object(&bus.ctx, &watched), UBUS_STATUS_OK);
	ASSERT_EQ(ubus_add_object(&bus.ctx, &other), UBUS_STATUS_OK);
	for (recording_subscriber *s : { &second, &first, &of_other })
		ASSERT_EQ(ubus_register_subscriber(&bus.ctx, &s->sub), UBUS_STATUS_OK);

	blob_buffer msg;
	fill_message(msg, 3);
	const std::string payload = payload_text(msg);
	// Nobody to tell is no failure.
	EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "early", msg.head(), -1), UBUS_STATUS_OK);

	ASSERT_EQ(ubus_subscribe(&bus.ctx, &first.sub, watched.id), UBUS_STATUS_OK);
	ASSERT_EQ(ubus_subscribe(&bus.ctx, &second.sub, watched.id), UBUS_STATUS_OK);
	ASSERT_EQ(ubus_subscribe(&bus.ctx, &of_other.sub, other.id), UBUS_STATUS_OK);
	std::vector<std::string> order;
	first.on_notification = [&](struct ubus_context *) { order.push_back("first"); };
	second.on_notification = [&](struct ubus_context *) { order.push_back("second"); };
	EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "progress", msg.head(), -1), UBUS_STATUS_OK);
	EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "waited", msg.head(), 1000), UBUS_STATUS_OK);
	EXPECT_EQ(order, std::vector<std::string>({ "first", "second", "first", "second" }));
	const std::vector<std::string> both = { "progress:" + payload, "waited:" + payload };
	EXPECT_EQ(first.seen, both);
	EXPECT_EQ(second.seen, both);
	EXPECT_TRUE(of_other.seen.empty());

	// One that leaves while the first is told hears nothing of it.
	first.on_notification = [&](struct ubus_context *ctx) {
		EXPECT_EQ(ubus_unregister_subscriber(ctx, &second.sub), UBUS_STATUS_OK);
	};
	EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "last", msg.head(), -1), UBUS_STATUS_OK);
	EXPECT_EQ(first.seen.size(), 3u);
	EXPECT_EQ(second.seen.size(), 2u);

	struct ubus_object unregistered = object_at("unregistered");
	EXPECT_EQ(ubus_notify(&bus.ctx, &unregistered, "x", msg.head(), -1), UBUS_STATUS_NOT_FOUND);
}

// The bus's limit counts the notification's head, object id and type with
// its data: 12 + 8 for the type "t", and 4 + pad4(4 + 4 + n) for a message
// of n bytes of data (its head, the attribute's head and name, the data). On
// the way libubus adds 8 bytes to one that is not waited for and the bus
// daemon the sender's user and group to each copy: for root the largest
// that arrives has 1048512 bytes of data.
TEST(InProcessBus, ANotificationArrivesWithinTheLimitWithWhatTheBusAdds)
{
	const size_t largest_delivered = 1048512 - (sender_attributes_size() - 24);
	const struct {
		size_t n;
		int timeout;
		bool delivered;
	} cases[] = {
		{ largest_delivered, -1, true },
		// Sent, but the subscriber waits for it for ever.
		{ largest_delivered + 1, -1, false },
		{ 1048536, -1, false },
		// Waited for, it has no no-reply attribute.
		{ largest_delivered + 8, 1000, true },
		{ largest_delivered + 9, 1000, false },
		{ 1048544, 1000, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.n) + " bytes, timeout " + std::to_string(c.timeout));
		struct ubus_object watched = object_at("watched");
		recording_subscriber subscriber;
		context_owner bus;
		ASSERT_EQ(ubus_add_object(&bus.ctx, &watched), UBUS_STATUS_OK);
		ASSERT_EQ(ubus_register_subscriber(&bus.ctx, &subscriber.sub), UBUS_STATUS_OK);
		ASSERT_EQ(ubus_subscribe(&bus.ctx, &subscriber.sub, watched.id), UBUS_STATUS_OK);
		blob_buffer msg;
		fill_message(msg, c.n);

		EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "t", msg.head(), c.timeout),
			  UBUS_STATUS_OK);
		ASSERT_EQ(subscriber.seen.size(), c.delivered ? 1u : 0u);
		if (c.delivered) {
			EXPECT_TRUE(subscriber.seen[0] == "t:" + payload_text(msg));
		}
		EXPECT_TRUE(watched.has_subscribers);
	}
}

// Past the limit with its no-reply attribute, the real libubus crashes the
// sender (it aborts a request it never set up); the stand-in ends it too.
TEST(InProcessBus, ANotificationThatTheNoReplyAttributePushesPastTheLimitEndsTheSender)
{
	struct ubus_object watched = object_at("watched");
	context_owner bus;
	ASSERT_EQ(ubus_add_object(&bus.ctx, &watched), UBUS_STATUS_OK);
	blob_buffer largest, too_large;
	fill_message(largest, 1048536);
	fill_message(too_large, 1048537);

	EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "t", largest.head(), -1), UBUS_STATUS_OK);
	EXPECT_DEATH(ubus_notify(&bus.ctx, &watched, "t", too_large.head(), -1),
		     "ubus_notify of 1048580 bytes with its no-reply attribute");
}

// Waited for, a notification past the limit reaches the bus daemon, which
// drops the sender's connection.
TEST(InProcessBus, AWaitedNotificationLargerThanTheBusCarriesDropsTheConnection)
{
	struct ubus_object watched = object_at("watched");
	recording_subscriber subscriber;
	context_owner bus;
	static int losses;
	losses = 0;
	bus.ctx.connection_lost = [](struct ubus_context *) { ++losses; };
	ASSERT_EQ(ubus_add_object(&bus.ctx, &watched), UBUS_STATUS_OK);
	ASSERT_EQ(ubus_register_subscriber(&bus.ctx, &subscriber.sub), UBUS_STATUS_OK);
	ASSERT_EQ(ubus_subscribe(&bus.ctx, &subscriber.sub, watched.id), UBUS_STATUS_OK);
	blob_buffer largest, too_large;
	fill_message(largest, 1048544);
	fill_message(too_large, 1048545);
	ASSERT_EQ(blob_pad_len(largest.head()), 1048556u);
	ASSERT_EQ(blob_pad_len(too_large.head()), 1048560u);

	EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "t", largest.head(), 1000), UBUS_STATUS_OK);
	EXPECT_EQ(losses, 0);
	EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "t", too_large.head(), 1000),
		  UBUS_STATUS_NO_DATA);
	EXPECT_TRUE(subscriber.seen.empty());
	EXPECT_EQ(losses, 1);
	EXPECT_FALSE(watched.has_subscribers);
	EXPECT_TRUE(list_empty(&bus.ctx.objects));
	EXPECT_EQ(ubus_notify(&bus.ctx, &watched, "t", largest.head(), 1000),
		  UBUS_STATUS_CONNECTION_FAILED);
}

}  // namespace
