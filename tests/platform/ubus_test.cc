// The in-process bus as a client sees it: registration, lookups and replies
// to calls made from inside a handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libubus.h>
}

#include "platform_test_support.h"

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

const struct blobmsg_policy no_op_policy[] = {{"n", BLOBMSG_TYPE_INT32}};
struct ubus_method no_op_methods[] = {UBUS_METHOD("no_op", no_op, no_op_policy)};
struct ubus_object_type no_op_type = UBUS_OBJECT_TYPE("no_op", no_op_methods);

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
	EXPECT_EQ(during.paths, std::vector<std::string>({"m.b"}));

	lookup_record after;
	EXPECT_EQ(ubus_lookup(&bus.ctx, "m.*", record_lookup, &after), UBUS_STATUS_OK);
	EXPECT_EQ(after.paths, std::vector<std::string>({"m.a", "m.b"}));
}

TEST(InProcessBus, LookupIdFindsExactPathsOnly)
{
	struct ubus_object objects[] = {object_at("zov.fota"), object_at("a"), object_at("zov"), object_at("m.x")};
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
	for (const char *missing : {"", "b", "zov.", "zov.fota.x", "m"}) {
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
	struct ubus_method methods[] = {UBUS_METHOD(long_name.c_str(), no_op, no_op_policy)};
	struct ubus_object_type type = UBUS_OBJECT_TYPE("long", methods);
	struct ubus_object obj = object_at("long");
	obj.type = &type;
	obj.methods = methods;
	context_owner bus;

	EXPECT_EQ(ubus_add_object(&bus.ctx, &obj), UBUS_STATUS_NO_MEMORY);
	uint32_t id;
	EXPECT_EQ(ubus_lookup_id(&bus.ctx, "long", &id), UBUS_STATUS_NOT_FOUND);
	EXPECT_TRUE(list_empty(&bus.ctx.objects));
}

// Replies go to the call they answer, also when a handler replies after a
// call of its own.
uint32_t inner_id;

void send_string(struct ubus_context *ctx, struct ubus_request_data *req, const char *text)
{
	blob_buf_owner b;
	ASSERT_EQ(blob_buf_init(&b.buf, 0), 0);
	ASSERT_EQ(blobmsg_add_string(&b.buf, "r", text), 0);
	EXPECT_EQ(ubus_send_reply(ctx, req, b.buf.head), UBUS_STATUS_OK);
}

void collect_reply(struct ubus_request *req, int, struct blob_attr *msg)
{
	const struct blobmsg_policy reply_policy = {"r", BLOBMSG_TYPE_STRING};
	struct blob_attr *r;
	ASSERT_EQ(blobmsg_parse(&reply_policy, 1, &r, blob_data(msg), blob_len(msg)), 0);
	ASSERT_NE(r, nullptr);
	static_cast<std::vector<std::string> *>(req->priv)->push_back(blobmsg_get_string(r));
}

std::vector<std::string> inner_replies;

int reply_inner(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req, const char *,
		struct blob_attr *)
{
	send_string(ctx, req, "inner");
	return UBUS_STATUS_OK;
}

int reply_after_a_call(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
		       const char *, struct blob_attr *)
{
	EXPECT_EQ(ubus_invoke(ctx, inner_id, "reply", nullptr, collect_reply, &inner_replies, 0), UBUS_STATUS_OK);
	send_string(ctx, req, "outer");
	return UBUS_STATUS_OK;
}

TEST(InProcessBus, RepliesReachTheCallTheyAnswer)
{
	struct ubus_method inner_methods[] = {UBUS_METHOD_NOARG("reply", reply_inner)};
	struct ubus_object_type inner_type = UBUS_OBJECT_TYPE("inner", inner_methods);
	struct ubus_method outer_methods[] = {UBUS_METHOD_NOARG("reply", reply_after_a_call)};
	struct ubus_object_type outer_type = UBUS_OBJECT_TYPE("outer", outer_methods);
	struct ubus_object inner = object_at("inner");
	inner.type = &inner_type;
	inner.methods = inner_methods;
	struct ubus_object outer = object_at("outer");
	outer.type = &outer_type;
	outer.methods = outer_methods;
	context_owner bus;
	ASSERT_EQ(ubus_add_object(&bus.ctx, &inner), UBUS_STATUS_OK);
	ASSERT_EQ(ubus_add_object(&bus.ctx, &outer), UBUS_STATUS_OK);
	inner_id = inner.id;
	inner_replies.clear();

	std::vector<std::string> outer_replies;
	EXPECT_EQ(ubus_invoke(&bus.ctx, outer.id, "reply", nullptr, collect_reply, &outer_replies, 0), UBUS_STATUS_OK);
	EXPECT_EQ(outer_replies, std::vector<std::string>({"outer"}));
	EXPECT_EQ(inner_replies, std::vector<std::string>({"inner"}));
}

}  // namespace
