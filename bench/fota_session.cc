// SPDX-License-Identifier: ISC
#include "fota_session.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Each adds an argument and returns the bytes of its key and value.
size_t add_string(request_message &msg, const char *key, const char *value)
{
	msg.str(key, value);
	return strlen(key) + strlen(value);
}

size_t add_int32(request_message &msg, const char *key, int32_t value)
{
	msg.u32(key, (uint32_t) value);
	// An INT32 counts 4 bytes whatever its digits, so "modem_size" comes to 10 + 4 = 14.
	return strlen(key) + sizeof value;
}

}  // namespace

bool load_plugin(loaded_plugin &plugin, const char *path, const char *record)
{
	std::string error;
	if (plugin.load(path, record, &error))
		return true;
	fprintf(stderr, "%s\n", error.c_str());
	return false;
}

bool reset_with_entries(loaded_plugin &plugin, size_t modems, size_t kivs, size_t *stored_bytes)
{
	// Entries of an earlier fill must go first, or the document would hold more than the counts
	// asked for.
	if (plugin.status_of("reset_info", nullptr) != UBUS_STATUS_OK)
		return false;
	size_t stored = 0;
	for (size_t n = 0; n < modems; n++) {
		// Each entry gets a message of its own, so no arguments of the previous one are left in
		// it.
		request_message modem;
		stored += build_set_modems(modem, modem_id_of(n).c_str(), n);
		if (plugin.status_of("set_modems", modem.head()) != UBUS_STATUS_OK)
			return false;
	}
	for (size_t n = 0; n < kivs; n++) {
		request_message kiv;
		stored += build_set_kiv(kiv, kiv_mac_of(n).c_str(), n);
		if (plugin.status_of("set_kiv", kiv.head()) != UBUS_STATUS_OK)
			return false;
	}
	// Written only once every call has succeeded: after a failure the caller's value is unchanged.
	if (stored_bytes)
		*stored_bytes = stored;
	return true;
}

std::string modem_id_of(size_t n)
{
	char id[32];
	// Four digits are a minimum width: 7 gives modem-0007, 10000 gives modem-10000, so keys stay
	// distinct.
	snprintf(id, sizeof id, "modem-%04zu", n);
	return id;
}

std::string kiv_mac_of(size_t n)
{
	char mac[32];
	// The shift binds tighter than the mask: 9999 is 0x270f and ends in 27:0f. From 65536 on the
	// keys repeat, and fewer distinct entries would result.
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
	msg.u64("timestamp", 1766400000).u8("collect", 1);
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
	// The id becomes the entry's key, so its text is counted but not the name "id". For modem-0000
	// with n = 0: 14 + 23 + 18 + 10 = 65 bytes.
	msg.str("id", id);
	return bytes + strlen(id);
}

size_t build_set_kiv(request_message &msg, const char *mac, size_t n)
{
	char firmware[32], stable[32];
	snprintf(firmware, sizeof firmware, "kiv-fw-3.1.%zu", n);
	snprintf(stable, sizeof stable, "kiv-fw-3.0.%zu", n);
	msg.str("mac", mac);
	size_t bytes = add_string(msg, "firmware", firmware);
	// As with the modem id, only the text of mac counts: for n = 0 and a 17-character mac, 20 + 27
	// + 17 = 64 bytes.
	return bytes + add_string(msg, "stable_firmware", stable) + strlen(mac);
}
