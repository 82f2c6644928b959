// SPDX-License-Identifier: ISC
/*
 * The platform headers as a C plug-in uses them: every header, the inline
 * accessors, the iteration macros and the method and object-type macros.
 * Built as C; exits non-zero when an inline helper computes a wrong value.
 */
#include <stdio.h>

#include <libubox/avl.h>
#include <libubox/blob.h>
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
#include <libubox/list.h>
#include <libubox/utils.h>
#include <libubus.h>
#include <ubusmsg.h>

enum {
	ARG_COUNT,
	ARG_NAME,
	// Stays last so that it equals the number of arguments, 2, and sizes both the policy and the
	// handler's result table.
	__ARG_MAX
};

static const struct blobmsg_policy arg_policy[__ARG_MAX] = {
	[ARG_COUNT] = { .name = "count", .type = BLOBMSG_TYPE_INT32 },
	[ARG_NAME] = { .name = "name", .type = BLOBMSG_TYPE_STRING },
};

static int handle_args(struct ubus_context *ctx, struct ubus_object *obj,
		       struct ubus_request_data *req, const char *method, struct blob_attr *msg)
{
	struct blob_attr *tb[__ARG_MAX];

	(void) ctx;
	(void) obj;
	(void) req;
	(void) method;
	if (blobmsg_parse(arg_policy, __ARG_MAX, tb, blob_data(msg), blob_len(msg)) < 0)
		return UBUS_STATUS_INVALID_ARGUMENT;
	// A successful parse doesn't mean that the arguments were there: an absent one leaves its
	// entry NULL, so both are tested here.
	return tb[ARG_COUNT] && tb[ARG_NAME] ? UBUS_STATUS_OK : UBUS_STATUS_INVALID_ARGUMENT;
}

static const struct ubus_method methods[] = {
	UBUS_METHOD("args", handle_args, arg_policy),
	UBUS_METHOD_NOARG("none", handle_args),
};

static struct ubus_object_type object_type = UBUS_OBJECT_TYPE("check", methods);

static struct ubus_object object = {
	.name = "check",
	.type = &object_type,
	.methods = methods,
	.n_methods = ARRAY_SIZE(methods),
};

struct entry {
	int value;
	// Not the first member, so container_of has to subtract a real offset to get back to the
	// entry.
	struct list_head link;
};

static int failures;

// A failed check is counted and the run goes on. The do/while wrapper makes it one statement, so
// it can stand unbraced between if and else.
#define CHECK(cond) \
	do { \
		if (!(cond)) { \
			fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
			failures++; \
		} \
	} while (0)

static void check_blobmsg(void)
{
	// Must start zeroed, because blob_buf_init reads the fields to see whether a buffer and a grow
	// function are already set.
	struct blob_buf b = { 0 };
	struct blob_attr *cur;
	size_t rem;
	void *cookie;
	int seen = 0;

	CHECK(blobmsg_buf_init(&b) == 0);
	CHECK(blob_id(b.head) == BLOBMSG_TYPE_TABLE);
	blobmsg_add_u32(&b, "count", 3);
	blobmsg_add_string(&b, "name", "n");
	blobmsg_add_u8(&b, "flag", 1);
	// As a signed 16-bit value 0xfffe is -2, so the walk below can tell the plain getter (65534)
	// from the sign-extending cast.
	blobmsg_add_u16(&b, "short", 0xfffe);
	blobmsg_add_u64(&b, "big", 5000000000ULL);
	blobmsg_add_double(&b, "d", 0.5);
	cookie = blobmsg_open_array(&b, "list");
	// Array elements carry no name. This one takes 12 bytes: 4 of header, 4 of padded empty name
	// and 4 of value, the length expected for "list" below.
	blobmsg_add_u32(&b, NULL, 1);
	blobmsg_close_array(&b, cookie);
	// Opened and closed at once, which gives a table with no contents.
	blobmsg_close_table(&b, blobmsg_open_table(&b, "t"));

	// The attributes that the policy doesn't name are ignored, so this larger message still
	// passes.
	CHECK(handle_args(NULL, &object, NULL, "args", b.head) == UBUS_STATUS_OK);
	CHECK(blob_pad_len(b.head) == blob_raw_len(b.head));

	blobmsg_for_each_attr(cur, b.head, rem)
	{
		const char *name = blobmsg_name(cur);

		seen++;
		if (!strcmp(name, "count"))
			CHECK(blobmsg_get_u32(cur) == 3 && blobmsg_cast_u64(cur) == 3);
		else if (!strcmp(name, "name"))
			CHECK(!strcmp(blobmsg_get_string(cur), "n") && blobmsg_data_len(cur) == 2);
		else if (!strcmp(name, "flag"))
			CHECK(blobmsg_get_bool(cur) && blobmsg_get_u8(cur) == 1);
		else if (!strcmp(name, "short"))
			CHECK(blobmsg_get_u16(cur) == 0xfffe && blobmsg_cast_s64(cur) == -2);
		else if (!strcmp(name, "big"))
			CHECK(blobmsg_get_u64(cur) == 5000000000ULL);
		else if (!strcmp(name, "d"))
			CHECK(blobmsg_get_double(cur) == 0.5);
		else if (!strcmp(name, "list"))
			CHECK(blobmsg_type(cur) == BLOBMSG_TYPE_ARRAY && blobmsg_len(cur) == 12);
		else
			CHECK(!strcmp(name, "t") && blobmsg_data_len(cur) == 0);
	}
	// Only the top-level attributes count, not the element inside "list". A walk that ended early
	// would skip checks unnoticed without this.
	CHECK(seen == 8);

	seen = 0;
	blob_for_each_attr(cur, b.head, rem) seen += blob_is_extended(cur);
	CHECK(seen == 8);
	CHECK(blobmsg_get_string(NULL) == NULL && blobmsg_data(NULL) == NULL);
	blob_buf_free(&b);
}

static void check_list(void)
{
	LIST_HEAD(entries);
	struct entry a = { .value = 1 }, b = { .value = 2 }, c = { .value = 3 };
	struct entry *e, *tmp;
	int sum = 0;

	list_add_tail(&a.link, &entries);
	list_add_tail(&b.link, &entries);
	// Goes in at the front, so the order is c, a, b and the digits build up as 3, 31, 312.
	list_add(&c.link, &entries);
	CHECK(list_first_entry(&entries, struct entry, link) == &c);
	CHECK(list_last_entry(&entries, struct entry, link) == &b);
	list_for_each_entry(e, &entries, link) sum = sum * 10 + e->value;
	CHECK(sum == 312);
	// The safe form fetches the next entry beforehand, since list_del destroys the links of the
	// current one.
	list_for_each_entry_safe(e, tmp, &entries, link) list_del(&e->link);
	CHECK(list_empty(&entries));
	CHECK(container_of(&a.link, struct entry, link) == &a);
}

int main(void)
{
	check_blobmsg();
	check_list();
	CHECK(object_type.methods == methods && object_type.n_methods == 2);
	CHECK(methods[0].n_policy == __ARG_MAX);
	CHECK(methods[1].policy == NULL);
	CHECK(UBUS_STATUS_SYSTEM_ERROR == 13);
	// The count itself isn't returned, as an exit status keeps only its low 8 bits and 256
	// failures would read as success.
	return failures ? 1 : 0;
}
