// SPDX-License-Identifier: ISC
// Each method's contract: its arguments' enum and policy, the defaults of
// the members it overwrites, and its handler.
#ifndef FOTA_METHODS_H
#define FOTA_METHODS_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <type_traits>

// The platform's C headers carry no C++ guards of their own.
extern "C" {
#include <libubox/blobmsg.h>
#include <libubus.h>
}

extern "C" {

// The handlers, declared through the type the method table holds, so that
// each definition must have that form.
using fota_handler = std::remove_pointer_t<ubus_handler_t>;
fota_handler set_process, set_info, set_modems, set_kiv, set_crontab, get_process, get_info,
	reset_info, delete_firmware;

}  // extern "C"

// Each method's arguments: an enum of their indexes, which also index the
// table its handler parses into; the policy lists them in the enum's order.

// What set_info and set_process write to: each argument overwrites the
// member of its name, which the document starts with, in policy order (a
// member the document lacked would leave its argument ignored). Each
// member starts as its kind makes it from the number beside its entry
// (member_kinds.h).

enum {
	SET_PROCESS_PERCENTS,
	SET_PROCESS_PROCESS,
	__SET_PROCESS_MAX
};

inline constexpr struct blobmsg_policy set_process_policy[] = {
	{ .name = "percents", .type = BLOBMSG_TYPE_INT32 },
	{ .name = "process", .type = BLOBMSG_TYPE_STRING },
};

inline constexpr int32_t process_defaults[] = {
	0,  // percents
	0,  // process: empty
};

enum {
	SET_INFO_FW_SIZE,
	SET_INFO_FW,
	SET_INFO_FW_STABLE_SIZE,
	SET_INFO_FW_STABLE,
	SET_INFO_CONNSTATE,
	SET_INFO_TIMESTAMP,
	SET_INFO_COLLECT,
	__SET_INFO_MAX
};

inline constexpr struct blobmsg_policy set_info_policy[] = {
	{ .name = "fw_size", .type = BLOBMSG_TYPE_INT32 },
	{ .name = "fw", .type = BLOBMSG_TYPE_STRING },
	{ .name = "fw_stable_size", .type = BLOBMSG_TYPE_INT32 },
	{ .name = "fw_stable", .type = BLOBMSG_TYPE_STRING },
	{ .name = "connstate", .type = BLOBMSG_TYPE_STRING },
	// The CLI sends every integer inside 32 bits as INT32, so a time before
	// 2038 never arrives as INT64: any integer type is taken.
	{ .name = "timestamp", .type = BLOBMSG_CAST_INT64 },
	{ .name = "collect", .type = BLOBMSG_TYPE_BOOL },
};

// The info document's first members; "modems" follows them.
inline constexpr int32_t info_defaults[] = {
	-1,  // fw_size
	0,   // fw: empty
	-1,  // fw_stable_size
	0,   // fw_stable: empty
	0,   // connstate: empty
	0,   // timestamp
	1,   // collect: true
};

// set_modems builds its entry from these: "modem_size", "modem" and, when
// sent, "modem_version", under "id" or "default".
enum {
	SET_MODEMS_MODEM_SIZE,
	SET_MODEMS_MODEM,
	SET_MODEMS_MODEM_VERSION,
	SET_MODEMS_ID,
	__SET_MODEMS_MAX
};

inline constexpr struct blobmsg_policy set_modems_policy[] = {
	{ .name = "modem_size", .type = BLOBMSG_TYPE_INT32 },
	{ .name = "modem", .type = BLOBMSG_TYPE_STRING },
	{ .name = "modem_version", .type = BLOBMSG_TYPE_STRING },
	{ .name = "id", .type = BLOBMSG_TYPE_STRING },
};

// set_kiv builds its entry, "firmware" and "stable_firmware", under "mac".
enum {
	SET_KIV_MAC,
	SET_KIV_FIRMWARE,
	SET_KIV_STABLE_FIRMWARE,
	__SET_KIV_MAX
};

inline constexpr struct blobmsg_policy set_kiv_policy[] = {
	{ .name = "mac", .type = BLOBMSG_TYPE_STRING },
	{ .name = "firmware", .type = BLOBMSG_TYPE_STRING },
	{ .name = "stable_firmware", .type = BLOBMSG_TYPE_STRING },
};

enum {
	SET_CRONTAB_ENABLE,
	__SET_CRONTAB_MAX
};

inline constexpr struct blobmsg_policy set_crontab_policy[] = {
	{ .name = "enable", .type = BLOBMSG_TYPE_BOOL },
};

static_assert(ARRAY_SIZE(set_process_policy) == __SET_PROCESS_MAX &&
		      ARRAY_SIZE(process_defaults) == __SET_PROCESS_MAX &&
		      ARRAY_SIZE(set_info_policy) == __SET_INFO_MAX &&
		      ARRAY_SIZE(info_defaults) == __SET_INFO_MAX &&
		      ARRAY_SIZE(set_modems_policy) == __SET_MODEMS_MAX &&
		      ARRAY_SIZE(set_kiv_policy) == __SET_KIV_MAX &&
		      ARRAY_SIZE(set_crontab_policy) == __SET_CRONTAB_MAX,
	      "one policy entry, and one default, per argument");

// C++ has no [INDEX] = designators for arrays, so each index is checked
// against the name its entry carries.
constexpr bool entry_named(const struct blobmsg_policy &entry, std::string_view name)
{
	return entry.name == name;
}
static_assert(entry_named(set_process_policy[SET_PROCESS_PERCENTS], "percents") &&
		      entry_named(set_process_policy[SET_PROCESS_PROCESS], "process") &&
		      entry_named(set_info_policy[SET_INFO_FW_SIZE], "fw_size") &&
		      entry_named(set_info_policy[SET_INFO_FW], "fw") &&
		      entry_named(set_info_policy[SET_INFO_FW_STABLE_SIZE], "fw_stable_size") &&
		      entry_named(set_info_policy[SET_INFO_FW_STABLE], "fw_stable") &&
		      entry_named(set_info_policy[SET_INFO_CONNSTATE], "connstate") &&
		      entry_named(set_info_policy[SET_INFO_TIMESTAMP], "timestamp") &&
		      entry_named(set_info_policy[SET_INFO_COLLECT], "collect") &&
		      entry_named(set_modems_policy[SET_MODEMS_MODEM_SIZE], "modem_size") &&
		      entry_named(set_modems_policy[SET_MODEMS_MODEM], "modem") &&
		      entry_named(set_modems_policy[SET_MODEMS_MODEM_VERSION], "modem_version") &&
		      entry_named(set_modems_policy[SET_MODEMS_ID], "id") &&
		      entry_named(set_kiv_policy[SET_KIV_MAC], "mac") &&
		      entry_named(set_kiv_policy[SET_KIV_FIRMWARE], "firmware") &&
		      entry_named(set_kiv_policy[SET_KIV_STABLE_FIRMWARE], "stable_firmware") &&
		      entry_named(set_crontab_policy[SET_CRONTAB_ENABLE], "enable"),
	      "each policy entry where its enum puts it");

// Parses a handler's request message with a policy into tb (one entry per
// policy entry); entries of absent or wrongly typed arguments stay null.
template <size_t N>
inline void parse_arguments(const struct blobmsg_policy (&policy)[N], struct blob_attr *(&tb)[N],
			    struct blob_attr *msg)
{
	// An attribute's length field has 24 bits.
	blobmsg_parse(policy, N, tb, blob_data(msg), static_cast<unsigned int>(blob_len(msg)));
}

#endif
