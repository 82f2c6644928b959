// SPDX-License-Identifier: ISC
// Memory that runs out during a call: the units in this process, with every
// allocation of one call failing in turn. Each call either makes its whole
// change (status 0) or none (status 11, the documents byte for byte as
// before), writes at most one line, and leaves no member holding null; a
// reply or a notification, when sent, is the whole one.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fota_state.h"
#include "loaded_plugin.h"
#include "methods.h"
#include "owners.h"
#include "plugin.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOTA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FOTA_TEST_ASAN 1
#endif

// The allocator's own entry points, which the failing ones below forward to:
// AddressSanitizer's interceptors (of which malloc and friends are weak
// aliases), else glibc's. musl has no such names: there the test is skipped.
// AddressSanitizer calls them while it sets itself up, before its shadow
// memory exists: they must not be instrumented.
#if defined(FOTA_TEST_ASAN)
#define FOTA_TEST_INJECTOR 1
#define REAL_ALLOCATOR(name) __interceptor_##name
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))
#elif defined(__GLIBC__)
#define FOTA_TEST_INJECTOR 1
#define REAL_ALLOCATOR(name) __libc_##name
#define UNINSTRUMENTED
#else
#define UNINSTRUMENTED
#endif

namespace {

// While armed, counts the allocations and fails the Nth (or every Nth).
struct allocation_injector {
	bool armed = false;
	bool every_nth = false;
	unsigned long fail_at = 0;
	unsigned long count = 0;
	unsigned long failed = 0;

	UNINSTRUMENTED bool next_fails()
	{
		if (!armed)
			return false;
		++count;
		const bool fail = every_nth ? count % fail_at == 0 : count == fail_at;
		failed += fail;
		return fail;
	}
};

allocation_injector injector;

// What the test itself does in the middle of a call (taking a reply or a
// notification) allocates without failing.
class injector_paused {
public:
	injector_paused() : was_armed_(injector.armed) { injector.armed = false; }
	~injector_paused() { injector.armed = was_armed_; }
	injector_paused(const injector_paused &) = delete;
	injector_paused &operator=(const injector_paused &) = delete;

private:
	bool was_armed_;
};

}  // namespace

#ifdef FOTA_TEST_INJECTOR
extern "C" {
void *REAL_ALLOCATOR(malloc)(size_t size);
void *REAL_ALLOCATOR(calloc)(size_t count, size_t size);
void *REAL_ALLOCATOR(realloc)(void *block, size_t size);

UNINSTRUMENTED void *malloc(size_t size)
{
	if (injector.next_fails()) {
		errno = ENOMEM;
		return nullptr;
	}
	return REAL_ALLOCATOR(malloc)(size);
}

UNINSTRUMENTED void *calloc(size_t count, size_t size)
{
	if (injector.next_fails()) {
		errno = ENOMEM;
		return nullptr;
	}
	return REAL_ALLOCATOR(calloc)(count, size);
}

UNINSTRUMENTED void *realloc(void *block, size_t size)
{
	if (injector.next_fails()) {
		errno = ENOMEM;
		return nullptr;
	}
	return REAL_ALLOCATOR(realloc)(block, size);
}

#ifdef FOTA_TEST_ASAN
// AddressSanitizer's own strdup allocates without malloc; glibc's calls
// malloc.
char *REAL_ALLOCATOR(strdup)(const char *text);
char *REAL_ALLOCATOR(strndup)(const char *text, size_t size);

UNINSTRUMENTED char *strdup(const char *text)
{
	if (injector.next_fails()) {
		errno = ENOMEM;
		return nullptr;
	}
	return REAL_ALLOCATOR(strdup)(text);
}

UNINSTRUMENTED char *strndup(const char *text, size_t size)
{
	if (injector.next_fails()) {
		errno = ENOMEM;
		return nullptr;
	}
	return REAL_ALLOCATOR(strndup)(text, size);
}

// json-c 0.16 loses its copy of a new key when growing the object's table
// fails (json_object_object_add_ex): json-c's leak, which no caller can
// mend, and one the plug-in would otherwise be blamed for.
const char *__lsan_default_suppressions()
{
	return "leak:json_object_object_add_ex\n";
}
#endif
}  // extern "C"
#endif

namespace {

// What the bus got from the call: the units' replies come here rather than
// to the bus, where no call is waiting for them.
std::vector<std::string> replies;
std::vector<std::string> notifications;

}  // namespace

#ifdef FOTA_TEST_INJECTOR
extern "C" int ubus_send_reply(struct ubus_context *, struct ubus_request_data *,
			       struct blob_attr *msg)
{
	injector_paused paused;
	replies.push_back(json_of(msg));
	return UBUS_STATUS_OK;
}
#endif

namespace {

int hear(struct ubus_context *, struct ubus_object *, struct ubus_request_data *, const char *type,
	 struct blob_attr *msg)
{
	injector_paused paused;
	notifications.push_back(std::string(type) + " " + json_of(msg));
	return UBUS_STATUS_OK;
}

// Whether any member of doc, however deep, holds null.
bool holds_null(json_object *doc)
{
	for (struct lh_entry *entry = lh_table_head(json_object_get_object(doc)); entry;
	     entry = lh_entry_next(entry)) {
		auto *value = static_cast<json_object *>(lh_entry_v(entry));
		if (!value || (json_object_is_type(value, json_type_object) && holds_null(value)))
			return true;
	}
	return false;
}

// The documents as a later reader finds them.
struct documents {
	std::string info;
	std::string process;
	json_object *info_obj;
	json_object *modems_obj;

	static documents now()
	{
		return { json_object_to_json_string_ext(INFO_OBJ, JSON_C_TO_STRING_PLAIN),
			 json_object_to_json_string_ext(PROC_OBJ, JSON_C_TO_STRING_PLAIN), INFO_OBJ,
			 MODEMS_OBJ };
	}
};

struct call_case {
	const char *method;
	fota_handler *handler;
	const char *json;
};

// The message of c, typed as the ubus CLI types JSON text.
void build(request_message &msg, const call_case &c)
{
	if (c.json) {
		EXPECT_TRUE(msg.add_json(c.json)) << c.json;
	}
}

// The state each call starts from: members set, entries of both kinds, and
// an info document whose table grows with its next member.
const call_case setup[] = {
	{ "set_info", set_info,
	  R"({"fw_size":5,"fw":"fw-1.bin","fw_stable":"fw-0.bin","connstate":"online","timestamp":5000000000,"collect":false})" },
	{ "set_process", set_process, R"({"percents":10,"process":"download"})" },
	{ "set_modems", set_modems,
	  R"({"id":"1","modem_size":1,"modem":"m1","modem_version":"1.0"})" },
	{ "set_kiv", set_kiv, R"({"mac":"aa","firmware":"k1","stable_firmware":"k0"})" },
	{ "set_kiv", set_kiv, R"({"mac":"bb","firmware":"k1","stable_firmware":"k0"})" },
	{ "set_kiv", set_kiv, R"({"mac":"cc","firmware":"k1","stable_firmware":"k0"})" },
};

class AllocationFailures : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(ubus_connect_ctx(&ctx_, nullptr), 0);
		ASSERT_EQ(plugin_init(nullptr, &ctx_), 0);
		ASSERT_FALSE(list_empty(&ctx_.objects));
		object_ = container_of(ctx_.objects.next, struct ubus_object, avl.list);
		subscriber_.cb = hear;
		ASSERT_EQ(ubus_register_subscriber(&ctx_, &subscriber_), 0);
	}

	void SetUp() override
	{
#ifndef FOTA_TEST_INJECTOR
		GTEST_SKIP()
			<< "no allocator entry points to forward to with this C library "
			   "(glibc's or AddressSanitizer's): the injector runs in the host and "
			   "sanitize suites";
#endif
	}

	static int call(const call_case &c, const request_message &msg)
	{
		struct ubus_request_data req = {};
		return c.handler(&ctx_, object_, &req, c.method, msg.head());
	}

	static int call(const call_case &c)
	{
		request_message msg;
		build(msg, c);
		return call(c, msg);
	}

	// From the load-time documents to the setup's state.
	static void prepare()
	{
		ASSERT_EQ(call({ "reset_info", reset_info, nullptr }), 0);
		for (const call_case &c : setup)
			ASSERT_EQ(call(c), 0) << c.json;
		replies.clear();
		notifications.clear();
	}

	static void subscribe(bool subscribed)
	{
		if (object_->has_subscribers == subscribed)
			return;
		const int status = subscribed ? ubus_subscribe(&ctx_, &subscriber_, object_->id)
					      : ubus_unsubscribe(&ctx_, &subscriber_, object_->id);
		ASSERT_EQ(status, 0);
		ASSERT_EQ(object_->has_subscribers, subscribed);
	}

	static struct ubus_context ctx_;
	static struct ubus_object *object_;
	static struct ubus_subscriber subscriber_;
};

struct ubus_context AllocationFailures::ctx_;
struct ubus_object *AllocationFailures::object_;
struct ubus_subscriber AllocationFailures::subscriber_;

TEST_F(AllocationFailures, EachCallChangesAllOrNothing)
{
	const call_case calls[] = {
		{ "set_info", set_info,
		  R"({"fw_size":7,"fw":"fw-2.0-longer.bin","fw_stable_size":6,"fw_stable":"fw-1.9-longer.bin","connstate":"connecting","timestamp":1700000000,"collect":true})" },
		{ "set_info", set_info, R"({"fw":"fw-3.bin","fw_stable":"","connstate":"up"})" },
		{ "set_process", set_process, R"({"percents":55,"process":"download and flash"})" },
		{ "set_process", set_process, R"({"percents":60,"process":"flash"})" },
		{ "set_modems", set_modems,
		  R"({"id":"2","modem_size":2,"modem":"m2","modem_version":"2.0"})" },
		{ "set_modems", set_modems, R"({"id":"1","modem_size":3,"modem":"m3"})" },
		{ "set_modems", set_modems, R"({"modem_size":4,"modem":"m4"})" },
		{ "set_kiv", set_kiv, R"({"mac":"dd","firmware":"k2","stable_firmware":"k1"})" },
		{ "set_kiv", set_kiv, R"({"mac":"aa","firmware":"k3","stable_firmware":"k2"})" },
		{ "get_info", get_info, nullptr },
		{ "get_process", get_process, nullptr },
		{ "reset_info", reset_info, nullptr },
	};
	for (const bool subscribed : { false, true }) {
		subscribe(subscribed);
		for (const call_case &c : calls) {
			SCOPED_TRACE(std::string(c.method) + " " + (c.json ? c.json : "") +
				     (subscribed ? ", subscribed" : ""));
			prepare();
			const documents before = documents::now();
			ASSERT_EQ(call(c), 0);
			const documents changed = documents::now();
			const std::vector<std::string> reply = replies;
			const std::vector<std::string> told = notifications;
			ASSERT_EQ(told.size(), subscribed && reply.empty() ? 1u : 0u);

			for (const bool every_nth : { false, true }) {
				for (unsigned long n = 1;; n++) {
					SCOPED_TRACE(
						(every_nth ? "every allocation " : "allocation ") +
						std::to_string(n) + (every_nth ? "" : " alone") +
						" failing");
					prepare();
					const documents start = documents::now();
					request_message msg;
					build(msg, c);
					::testing::internal::CaptureStderr();
					injector = { true, every_nth, n, 0, 0 };
					const int status = call(c, msg);
					injector.armed = false;
					const std::string err =
						::testing::internal::GetCapturedStderr();
					if (injector.failed == 0) {
						EXPECT_EQ(status, 0);
						break;
					}
					const documents after = documents::now();
					if (status == UBUS_STATUS_OK) {
						EXPECT_EQ(after.info, changed.info);
						EXPECT_EQ(after.process, changed.process);
						if (!reply.empty()) {
							EXPECT_EQ(replies, reply);
						}
					} else {
						EXPECT_EQ(status, UBUS_STATUS_NO_MEMORY);
						EXPECT_EQ(after.info, before.info);
						EXPECT_EQ(after.process, before.process);
						EXPECT_EQ(after.info_obj, start.info_obj);
						EXPECT_EQ(after.modems_obj, start.modems_obj);
						EXPECT_TRUE(replies.empty());
						EXPECT_TRUE(notifications.empty());
					}
					// A notification, when sent, is the whole one.
					if (!notifications.empty()) {
						EXPECT_EQ(notifications, told);
					}
					json_object *modems = nullptr;
					EXPECT_TRUE(json_object_object_get_ex(INFO_OBJ, "modems",
									      &modems));
					EXPECT_EQ(modems, MODEMS_OBJ);
					EXPECT_FALSE(holds_null(INFO_OBJ));
					EXPECT_FALSE(holds_null(PROC_OBJ));
					EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1)
						<< err;
				}
			}
		}
	}
	subscribe(false);
}

}  // namespace
