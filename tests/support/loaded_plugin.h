// SPDX-License-Identifier: ISC
// zov_fota.so on the development host's bus, loaded by its record as a host
// daemon loads it and called as a client calls it: what the plug-in tests,
// the benchmarks, the fuzzers and the privileged tests share.
#ifndef TEST_SUPPORT_LOADED_PLUGIN_H
#define TEST_SUPPORT_LOADED_PLUGIN_H

#include <stdint.h>

#include <string>
#include <vector>

#include <json-c/json.h>

#include "owners.h"
#include "plugin_host.h"

// A request message as a client builds it, attribute by attribute: also the
// types and values JSON text cannot express (BOOL 2, an INT32 with all bits
// set, a u64 above 2^63).
class request_message {
public:
	request_message() { blob_buf_init(buffer_.get(), 0); }

	// INT8, which is also what BOOL is on the wire.
	request_message &u8(const char *name, uint8_t value)
	{
		blobmsg_add_u8(buffer_.get(), name, value);
		return *this;
	}
	request_message &u16(const char *name, uint16_t value)
	{
		blobmsg_add_u16(buffer_.get(), name, value);
		return *this;
	}
	request_message &u32(const char *name, uint32_t value)
	{
		blobmsg_add_u32(buffer_.get(), name, value);
		return *this;
	}
	request_message &u64(const char *name, uint64_t value)
	{
		blobmsg_add_u64(buffer_.get(), name, value);
		return *this;
	}
	request_message &str(const char *name, const char *value)
	{
		blobmsg_add_string(buffer_.get(), name, value);
		return *this;
	}

	// A table named name, holding what fill(*this) adds.
	template <typename Fill>
	request_message &table(const char *name, Fill fill)
	{
		void *cookie = blobmsg_open_table(buffer_.get(), name);
		fill(*this);
		blobmsg_close_table(buffer_.get(), cookie);
		return *this;
	}

	// The members of a JSON object, typed as the ubus CLI types JSON text;
	// false when text is not a JSON object.
	bool add_json(const char *text);

	struct blob_buf *buf() { return buffer_.get(); }
	struct blob_attr *head() const { return buffer_.head(); }

private:
	blob_buffer buffer_;
};

// A reply or a notification as compact JSON, as the ubus CLI prints it with
// -S; "<unformattable>" when libblobmsg_json cannot print it.
std::string json_of(struct blob_attr *attr);

// The plug-in loaded into a host of its own; all but load are for after a
// load that succeeded.
class loaded_plugin {
public:
	// Loads the shared object at path by its record named record and finds
	// its object zov_fota and the documents it exports; false with *error
	// one line naming what is missing.
	bool load(const char *path, const char *record, std::string *error);

	plugin_host::host &host() { return host_; }
	const ubus_object &object() const { return *object_; }

	// What the loaded object exports under name (dlsym), or nullptr.
	void *symbol(const char *name) const;

	// The documents behind the exported pointers, read anew each time since
	// reset_info replaces them.
	json_object *info_document() const { return *info_; }
	json_object *modems_document() const { return *modems_; }
	json_object *process_document() const { return *process_; }

	// Points the plug-in at other documents, a benchmark's own for a while:
	// the exported pointers are the plug-in's only hold on them, so whoever
	// hands documents in owns those it takes out.
	void set_documents(json_object *info, json_object *modems)
	{
		*info_ = info;
		*modems_ = modems;
	}

	// The method as the plug-in registered it, with its policy; nullptr when
	// there is none of that name.
	const ubus_method *method(const char *name) const;

	// Through the host's dispatch, which reaps exited children as the host
	// daemon's loop does: the status, and each reply copied.
	plugin_host::call_result call(const char *method, struct blob_attr *msg = nullptr);

	// The status and the single reply as json_of gives it ("<N replies>"
	// for any other count).
	struct json_reply {
		int status;
		std::string json;
	};
	json_reply read(const char *method, struct blob_attr *msg = nullptr);

	// ubus_invoke with a reply callback that does nothing: the status, and
	// nothing allocated or copied besides what the call itself does.
	int status_of(const char *method, struct blob_attr *msg);
	// The same for another object on this bus.
	int status_of(const ubus_object &other, const char *method, struct blob_attr *msg);

	// Registers s and subscribes it to the plug-in's object; false when the
	// bus refused. unsubscribe takes s off the bus again.
	bool subscribe(ubus_subscriber *s);
	void unsubscribe(ubus_subscriber *s);

private:
	std::string path_;
	plugin_host::host host_;
	const ubus_object *object_ = nullptr;
	json_object **info_ = nullptr;
	json_object **modems_ = nullptr;
	json_object **process_ = nullptr;
};

// plugin-host with the plug-in at path loaded by its record, then args: a
// session in a host of its own, e.g. {"-S", "call", "zov_fota", "get_info"}.
std::vector<std::string> plugin_session_command(const char *path, const char *record,
						const std::vector<std::string> &args);

#endif
