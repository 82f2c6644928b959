#include "fota_session.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

constexpr char object_name[] = "zov_fota";

void ignore_reply(struct ubus_request *, int, struct blob_attr *) {}

size_t add_string(request_message &msg, const char *key, const char *value)
{
	blobmsg_add_string(msg.buf(), key, value);
	return strlen(key) + strlen(value);
}

size_t add_int32(request_message &msg, const char *key, int32_t value)
{
	blobmsg_add_u32(msg.buf(), key, (uint32_t) value);
	return strlen(key) + sizeof value;
}

}  // namespace

bool fota_session::open(const char *path, const char *record)
{
	std::string error;
	if (!host_.connected()) {
		fputs("the development host could not set up its bus\n", stderr);
		return false;
	}
	if (!host_.load(path, record, &error)) {
		fprintf(stderr, "%s\n", error.c_str());
		return false;
	}
	// Only to find the exported pointers: the host holds the plug-in loaded.
	void *handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
	if (handle) {
		info_ = static_cast<json_object **>(dlsym(handle, "INFO_OBJ"));
		modems_ = static_cast<json_object **>(dlsym(handle, "MODEMS_OBJ"));
		dlclose(handle);
	}
	if (!info_ || !modems_) {
		fprintf(stderr, "%s: INFO_OBJ or MODEMS_OBJ not exported\n", path);
		return false;
	}
	if (ubus_lookup_id(host_.context(), object_name, &object_id_) != UBUS_STATUS_OK) {
		fprintf(stderr, "%s: no object %s on the bus\n", path, object_name);
		return false;
	}
	return true;
}

int fota_session::call(const char *method, struct blob_attr *msg)
{
	return ubus_invoke(host_.context(), object_id_, method, msg, ignore_reply, nullptr, 0);
}

bool fota_session::add_object(struct ubus_object *obj)
{
	return ubus_add_object(host_.context(), obj) == UBUS_STATUS_OK;
}

int fota_session::call_object(const struct ubus_object *obj, const char *method,
			      struct blob_attr *msg)
{
	return ubus_invoke(host_.context(), obj->id, method, msg, ignore_reply, nullptr, 0);
}

const struct ubus_method *fota_session::method(const char *name)
{
	const struct ubus_object *obj = host_.object(object_name);
	for (int m = 0; obj && m < obj->n_methods; m++) {
		if (strcmp(obj->methods[m].name, name) == 0)
			return &obj->methods[m];
	}
	return nullptr;
}

bool fota_session::subscribe(struct ubus_subscriber *s)
{
	if (ubus_register_subscriber(host_.context(), s) != UBUS_STATUS_OK)
		return false;
	if (ubus_subscribe(host_.context(), s, object_id_) == UBUS_STATUS_OK)
		return true;
	ubus_unregister_subscriber(host_.context(), s);
	return false;
}

void fota_session::unsubscribe(struct ubus_subscriber *s)
{
	ubus_unregister_subscriber(host_.context(), s);
}

bool fota_session::reset_with_entries(size_t modems, size_t kivs, size_t *stored_bytes)
{
	if (call("reset_info", nullptr) != UBUS_STATUS_OK)
		return false;
	size_t stored = 0;
	for (size_t n = 0; n < modems; n++) {
		request_message modem;
		stored += build_set_modems(modem, modem_id_of(n).c_str(), n);
		if (call("set_modems", modem.head()) != UBUS_STATUS_OK)
			return false;
	}
	for (size_t n = 0; n < kivs; n++) {
		request_message kiv;
		stored += build_set_kiv(kiv, kiv_mac_of(n).c_str(), n);
		if (call("set_kiv", kiv.head()) != UBUS_STATUS_OK)
			return false;
	}
	if (stored_bytes)
		*stored_bytes = stored;
	return true;
}

std::string modem_id_of(size_t n)
{
	char id[32];
	snprintf(id, sizeof id, "modem-%04zu", n);
	return id;
}

std::string kiv_mac_of(size_t n)
{
	char mac[32];
	snprintf(mac, sizeof mac, "02:00:00:00:%02zx:%02zx", n >> 8 & 0xff, n & 0xff);
	return mac;
}

void build_set_info(request_message &msg)
{
	add_int32(msg, "fw_size", 18874368);
	add_string(msg, "fw", "zov-fw-2.4.1.bin");
	add_int32(msg, "fw_stable_size", 18612224);
	add_string(msg, "fw_stable", "zov-fw-2.3.9.bin");
	add_string(msg, "connstate", "online");
	blobmsg_add_u64(msg.buf(), "timestamp", 1766400000);
	blobmsg_add_u8(msg.buf(), "collect", 1);
}

void build_set_process(request_message &msg)
{
	add_int32(msg, "percents", 55);
	add_string(msg, "process", "download");
}

size_t build_set_modems(request_message &msg, const char *id, size_t n)
{
	char modem[48], version[24];
	snprintf(modem, sizeof modem, "modem-fw-1.4.%zu.bin", n);
	snprintf(version, sizeof version, "1.4.%zu", n);
	size_t bytes = add_int32(msg, "modem_size", (int32_t) (4194304 + n));
	bytes += add_string(msg, "modem", modem);
	bytes += add_string(msg, "modem_version", version);
	blobmsg_add_string(msg.buf(), "id", id);
	return bytes + strlen(id);
}

size_t build_set_kiv(request_message &msg, const char *mac, size_t n)
{
	char firmware[32], stable[32];
	snprintf(firmware, sizeof firmware, "kiv-fw-3.1.%zu", n);
	snprintf(stable, sizeof stable, "kiv-fw-3.0.%zu", n);
	blobmsg_add_string(msg.buf(), "mac", mac);
	size_t bytes = add_string(msg, "firmware", firmware);
	return bytes + add_string(msg, "stable_firmware", stable) + strlen(mac);
}
