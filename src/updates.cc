// The methods that change the documents: member updates (set_info,
// set_process) and whole entries (set_modems, set_kiv).
#include <string.h>

#include "fota_state.h"
#include "owners.h"

// json-c 0.16 sets a string that once outgrew its first value to "" by
// dropping its buffer, after which the string reads as the buffer's address.
// An empty value therefore takes the member's place (and position) as a new
// string; any other value is set in place.
static void set_string_member(json_object *doc, const char *name, json_object *member,
			      const char *value)
{
	if (!json_object_is_type(member, json_type_string))
		return;
	if (*value) {
		json_object_set_string(member, value);
		return;
	}
	json_object *replacement = json_object_new_string(value);
	if (replacement)
		json_add_member(doc, name, replacement);
}

// Overwrites doc's member name with attr's value, by the policy's type. The
// typed setters leave a member of another JSON type (a kiv entry that took
// its key, say) unchanged.
static void set_member_value(json_object *doc, const char *name, json_object *member,
			     enum blobmsg_type type, struct blob_attr *attr)
{
	switch (type) {
	case BLOBMSG_TYPE_INT32:
		json_object_set_int(member, (int32_t) blobmsg_get_u32(attr));
		break;
	case BLOBMSG_TYPE_STRING:
		set_string_member(doc, name, member, blobmsg_get_string(attr));
		break;
	case BLOBMSG_CAST_INT64:
		// Widened with its sign, then kept as the unsigned bits: an INT64
		// keeps all 64 (above 2^63 too), an INT32 -1 becomes what an INT64
		// -1 is.
		json_object_set_uint64(member, static_cast<uint64_t>(blobmsg_cast_s64(attr)));
		break;
	case BLOBMSG_TYPE_BOOL:
		json_object_set_boolean(member, blobmsg_get_u8(attr) != 0);
		break;
	default:
		break;
	}
}

// Applies every present argument to the member of the same name, if the
// document has one; members are never added or removed.
template <size_t N>
static void update_members(json_object *doc, const struct blobmsg_policy (&policy)[N],
			   struct blob_attr *msg)
{
	struct blob_attr *tb[N];
	parse_arguments(policy, tb, msg);
	for (size_t i = 0; i < N; i++) {
		json_object *member;
		if (tb[i] && json_object_object_get_ex(doc, policy[i].name, &member))
			set_member_value(doc, policy[i].name, member, policy[i].type, tb[i]);
	}
}

int set_info(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
	     const char *, struct blob_attr *msg)
{
	update_members(INFO_OBJ, set_info_policy, msg);
	return UBUS_STATUS_OK;
}

int set_process(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
		const char *, struct blob_attr *msg)
{
	update_members(PROC_OBJ, set_process_policy, msg);
	return UBUS_STATUS_OK;
}

// A blobmsg name keeps its length in 16 bits: an entry under a longer key
// would make every later reply of the document corrupt on the device (the
// entry dropped, a stray comma left) until reset_info.
static bool key_fits_a_reply(const char *key)
{
	return strlen(key) <= UINT16_MAX;
}

// Inserts entry under key, or replaces the entry of that key in its place.
static int store_entry(json_object *doc, const char *key, json_object *entry)
{
	return json_add_member(doc, key, entry) ? UBUS_STATUS_OK : UBUS_STATUS_NO_MEMORY;
}

int set_modems(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
	       const char *, struct blob_attr *msg)
{
	struct blob_attr *tb[__SET_MODEMS_MAX];
	parse_arguments(set_modems_policy, tb, msg);
	if (!tb[SET_MODEMS_MODEM_SIZE] || !tb[SET_MODEMS_MODEM])
		return UBUS_STATUS_INVALID_ARGUMENT;
	const char *id = tb[SET_MODEMS_ID] ? blobmsg_get_string(tb[SET_MODEMS_ID]) : "default";
	if (!key_fits_a_reply(id))
		return UBUS_STATUS_INVALID_ARGUMENT;

	json_object *entry = json_object_new_object();
	if (!entry)
		return UBUS_STATUS_NO_MEMORY;
	json_add_member(entry, "modem_size",
			json_object_new_int((int32_t) blobmsg_get_u32(tb[SET_MODEMS_MODEM_SIZE])));
	json_add_member(entry, "modem",
			json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM])));
	if (tb[SET_MODEMS_MODEM_VERSION])
		json_add_member(entry, "modem_version",
				json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM_VERSION])));

	return store_entry(MODEMS_OBJ, id, entry);
}

int set_kiv(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
	    const char *, struct blob_attr *msg)
{
	struct blob_attr *tb[__SET_KIV_MAX];
	parse_arguments(set_kiv_policy, tb, msg);
	if (!tb[SET_KIV_MAC] || !tb[SET_KIV_FIRMWARE] || !tb[SET_KIV_STABLE_FIRMWARE])
		return UBUS_STATUS_INVALID_ARGUMENT;

	// An entry under "modems" would release the modems document that
	// MODEMS_OBJ and set_modems still use.
	const char *mac = blobmsg_get_string(tb[SET_KIV_MAC]);
	if (strcmp(mac, "modems") == 0 || !key_fits_a_reply(mac))
		return UBUS_STATUS_INVALID_ARGUMENT;

	json_object *entry = json_object_new_object();
	if (!entry)
		return UBUS_STATUS_NO_MEMORY;
	json_add_member(entry, "firmware",
			json_object_new_string(blobmsg_get_string(tb[SET_KIV_FIRMWARE])));
	json_add_member(entry, "stable_firmware",
			json_object_new_string(blobmsg_get_string(tb[SET_KIV_STABLE_FIRMWARE])));
	return store_entry(INFO_OBJ, mac, entry);
}
