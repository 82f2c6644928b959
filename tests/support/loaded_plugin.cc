// SPDX-License-Identifier: ISC
#include "loaded_plugin.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "child_process.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

// Loads one plug-in into a host and gives tests several ways to reach its object. load comes
// first, since it fills the pointers that the other methods follow. call and read go through the
// host's dispatch and keep copies of the replies, while status_of invokes the object on the bus
// context directly and drops them.
constexpr char object_name[] = "zov_fota";

void ignore_reply(struct ubus_request *, int, struct blob_attr *) {}

}  // namespace

bool request_message::add_json(const char *text)
{
	return blobmsg_add_json_from_string(buffer_.get(), text);
}

std::string json_of(struct blob_attr *attr)
{
	// The formatted text is allocated for the caller, so an owner frees it; true prints the
	// attributes as one object in braces.
	malloced<char> text(blobmsg_format_json(attr, true));
	return text ? text.get() : "<unformattable>";
}

bool loaded_plugin::load(const char *path, const char *record, std::string *error)
{
	// Stored before anything else because symbol looks the library up by it further down.
	path_ = path;
	if (!host_.connected()) {
		*error = "the development host could not set up its bus";
		return false;
	}
	if (!host_.load(path, record, error))
		return false;
	object_ = host_.object(object_name);
	if (!object_) {
		*error = std::string(path) + ": no object " + object_name + " on the bus";
		return false;
	}
	// dlsym gives the address of the exported variable, not its value, hence the double pointer: a
	// document the plug-in swaps in later is seen through it.
	info_ = static_cast<json_object **>(symbol("INFO_OBJ"));
	modems_ = static_cast<json_object **>(symbol("MODEMS_OBJ"));
	process_ = static_cast<json_object **>(symbol("PROC_OBJ"));
	if (!info_ || !modems_ || !process_) {
		*error = std::string(path) + ": INFO_OBJ, MODEMS_OBJ or PROC_OBJ not exported";
		return false;
	}
	return true;
}

void *loaded_plugin::symbol(const char *name) const
{
	// Only to look the name up: the host holds the plug-in loaded.
	void *handle = dlopen(path_.c_str(), RTLD_LAZY | RTLD_NOLOAD);
	if (!handle)
		return nullptr;
	void *found = dlsym(handle, name);
	// Drops just the reference dlopen added above.
	dlclose(handle);
	return found;
}

const ubus_method *loaded_plugin::method(const char *name) const
{
	for (int m = 0; m < object_->n_methods; m++) {
		if (strcmp(object_->methods[m].name, name) == 0)
			return &object_->methods[m];
	}
	return nullptr;
}

plugin_host::call_result loaded_plugin::call(const char *method, struct blob_attr *msg)
{
	return host_.call(object_name, method, msg);
}

loaded_plugin::json_reply loaded_plugin::read(const char *method, struct blob_attr *msg)
{
	plugin_host::call_result result = call(method, msg);
	// A method that sends no reply gives "<0 replies>", next to its status.
	if (result.replies.size() != 1) {
		// Appended rather than "<" + ...: g++ 12 warns falsely (-Wrestrict)
		// about the inlined insert at the front.
		std::string count = "<";
		count += std::to_string(result.replies.size());
		count += " replies>";
		return { result.status, count };
	}
	return { result.status, json_of(result.replies[0].get()) };
}

int loaded_plugin::status_of(const char *method, struct blob_attr *msg)
{
	return status_of(*object_, method, msg);
}

int loaded_plugin::status_of(const ubus_object &other, const char *method, struct blob_attr *msg)
{
	// Bypasses dispatch, and with it the reaping of exited children that follows each call.
	return ubus_invoke(host_.context(), other.id, method, msg, ignore_reply, nullptr, 0);
}

bool loaded_plugin::subscribe(ubus_subscriber *s)
{
	if (ubus_register_subscriber(host_.context(), s) != UBUS_STATUS_OK)
		return false;
	if (ubus_subscribe(host_.context(), s, object_->id) == UBUS_STATUS_OK)
		return true;
	// Undoes the registration, so that after a failure the caller may discard s.
	ubus_unregister_subscriber(host_.context(), s);
	return false;
}

void loaded_plugin::unsubscribe(ubus_subscriber *s)
{
	ubus_unregister_subscriber(host_.context(), s);
}

std::vector<std::string> plugin_session_command(const char *path, const char *record,
						const std::vector<std::string> &args)
{
	std::vector<std::string> words = { "-r", record, "-p", path };
	// args come last, so a -r among them replaces record, while another -p adds a plug-in.
	words.insert(words.end(), args.begin(), args.end());
	return plugin_host_command(words);
}
