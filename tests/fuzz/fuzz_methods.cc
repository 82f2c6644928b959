// SPDX-License-Identifier: ISC
// Arbitrary bytes as the request messages of the loaded plug-in's methods.
// An input is a sequence of calls, each a byte that picks the method from the
// object's table, a big-endian 16-bit length and that many bytes of message
// attributes (fewer at the end of the input). Every input starts from the
// default documents. A call ends with one of the plug-in's statuses, every
// reply is a well-formed table and so is every notification, which a
// subscriber gets named by the method called; whatever the calls stored, the
// documents still convert into replies.
//
// delete_firmware and set_crontab act on /tmp and the service account's
// crontab, so the fuzzer runs only inside the sandbox of the privileged
// tests (tests/privileged/sandbox.sh; tools/run-fuzz.sh uses it).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>

#include "fuzzed_plugin.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

// The children of the privileged methods share this page: a sanitizer that
// stops one shows to the handler only as a failed child (status 9).
volatile sig_atomic_t *sanitizer_stopped_a_process;

void on_sanitizer_death()
{
	*sanitizer_stopped_a_process = 1;
}

// A message as the bus hands it over: a plain attribute holding the
// attributes.
using call_message = wire_copy;

call_message frame_message(const uint8_t *attributes, size_t len)
{
	call_message message = copy_wire(attributes, len, sizeof(struct blob_attr));
	uint32_t header = cpu_to_be32((uint32_t) (sizeof(struct blob_attr) + len));
	memcpy(message.block.get(), &header, sizeof(header));
	return message;
}

// set_process with the process document's defaults; reset_info restores only
// the info document.
call_message default_process_message()
{
	request_message defaults;
	defaults.u32("percents", 0).str("process", "");
	return frame_message(static_cast<const uint8_t *>(blob_data(defaults.head())),
			     blob_len(defaults.head()));
}

// The method of the call in progress, which its notifications are named by.
const char *method_called;

plugin_host::call_result call(const char *method, struct blob_attr *msg)
{
	method_called = method;
	plugin_host::call_result result = fota_plugin().call(method, msg);
	method_called = nullptr;
	return result;
}

bool call_ok(const char *method, struct blob_attr *msg)
{
	return call(method, msg).status == UBUS_STATUS_OK;
}

void check_table(struct blob_attr *attr, const char *what)
{
	malloced<char> text(blobmsg_format_json(attr, true));
	if (!text)
		fuzz_fail(what);
}

int check_notification(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
		       const char *type, struct blob_attr *msg)
{
	if (!method_called || strcmp(type, method_called) != 0)
		fuzz_fail("a notification is not named by the method called");
	check_table(msg, "a notification does not convert to JSON");
	return 0;
}

struct ubus_subscriber subscriber;

// A document that stored a value it cannot convert breaks every later read.
// Called as no method in progress: a read that notified would fail the input.
void check_document(const char *method)
{
	plugin_host::call_result result = fota_plugin().call(method);
	if (result.status != UBUS_STATUS_OK || result.replies.size() != 1)
		fuzz_fail("a read method failed after a fuzzed call");
	check_table(result.replies[0].get(), "a reply does not convert to JSON");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// The sandbox tells the command what it made.
	if (!getenv("FOTA_SANDBOX_CRONTAB")) {
		fprintf(stderr,
			"fuzz_methods removes /tmp/firmware.img and edits crontabs: "
			"run it inside tests/privileged/sandbox.sh (tools/run-fuzz.sh does)\n");
		exit(1);
	}
	void *page = mmap(nullptr, sizeof(sig_atomic_t), PROT_READ | PROT_WRITE,
			  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (page == MAP_FAILED) {
		perror("mmap");
		exit(1);
	}
	sanitizer_stopped_a_process = static_cast<volatile sig_atomic_t *>(page);
	__sanitizer_set_death_callback(on_sanitizer_death);
	plugin_host::prepare_process();
	subscriber.cb = check_notification;
	if (!fota_plugin().subscribe(&subscriber)) {
		fprintf(stderr, "fuzz_methods: cannot subscribe to zov_fota\n");
		exit(1);
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
	static const call_message default_process = default_process_message();
	if (!call_ok("reset_info", nullptr) ||
	    !call_ok("set_process",
		     reinterpret_cast<struct blob_attr *>(default_process.block.get())))
		fuzz_fail("the documents cannot be reset to their defaults");

	const ubus_object &object = fota_plugin().object();
	const size_t call_header = 3;
	while (size >= call_header) {
		const ubus_method &method = object.methods[bytes[0] % object.n_methods];
		size_t len =
			std::min<size_t>((size_t) bytes[1] << 8 | bytes[2], size - call_header);
		call_message message = frame_message(bytes + call_header, len);
		bytes += call_header + len;
		size -= call_header + len;

		plugin_host::call_result result = call(
			method.name, reinterpret_cast<struct blob_attr *>(message.block.get()));
		if (*sanitizer_stopped_a_process)
			fuzz_fail("a sanitizer stopped a child of the call");
		switch (result.status) {
		case UBUS_STATUS_OK:
		case UBUS_STATUS_INVALID_ARGUMENT:
		case UBUS_STATUS_NO_DATA:
		case UBUS_STATUS_UNKNOWN_ERROR:
			break;
		default:
			fuzz_fail("a method returned a status the plug-in never gives");
		}
		for (plugin_host::reply_blob &reply : result.replies)
			check_table(reply.get(), "a reply does not convert to JSON");
		check_document("get_info");
		check_document("get_process");
	}
	return 0;
}
