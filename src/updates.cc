// The methods that change the documents: member updates (set_info,
// set_process) and whole entries (set_modems, set_kiv).
#include <string.h>

#include <algorithm>

#include "fota_state.h"
#include "owners.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

// json-c 0.16 sets a string that once outgrew its first value to "" by
// dropping its buffer, after which the string reads as the buffer's address.
// An empty value therefore takes the member's place (and position) as a new
// string; any other value is set in place. Returns the member as set, or
// nullptr.
static json_object *set_string_member(json_object *doc, const char *name, json_object *member,
				      const char *value)
{
	if (!json_object_is_type(member, json_type_string))
		return nullptr;
	if (*value)
		return json_object_set_string(member, value) ? member : nullptr;
	json_object *replacement = json_object_new_string(value);
	return replacement && json_add_member(doc, name, replacement) ? replacement : nullptr;
}

// Overwrites doc's member name with attr's value, by the policy's type, and
// returns the member as set, or nullptr when it was not. The typed setters
// leave a member of another JSON type (a kiv entry that took its key, say)
// unchanged.
static json_object *set_member_value(json_object *doc, const char *name, json_object *member,
				     enum blobmsg_type type, struct blob_attr *attr)
{
	bool set;
	switch (type) {
	case BLOBMSG_TYPE_INT32:
		set = json_object_set_int(member, (int32_t) blobmsg_get_u32(attr));
		break;
	case BLOBMSG_TYPE_STRING:
		return set_string_member(doc, name, member, blobmsg_get_string(attr));
	case BLOBMSG_CAST_INT64:
		// Widened with its sign, then kept as the unsigned bits: an INT64
		// keeps all 64 (above 2^63 too), an INT32 -1 becomes what an INT64
		// -1 is.
		set = json_object_set_uint64(member, static_cast<uint64_t>(blobmsg_cast_s64(attr)));
		break;
	case BLOBMSG_TYPE_BOOL:
		set = json_object_set_boolean(member, blobmsg_get_u8(attr) != 0);
		break;
	default:
		set = false;
		break;
	}
	return set ? member : nullptr;
}

// Applies every present argument to the member of the same name, if the
// document has one; members are never added or removed. set[i], null
// before, gets the member that argument i set, or stays null.
template <size_t N>
static void update_members(json_object *doc, const struct blobmsg_policy (&policy)[N],
			   struct blob_attr *msg, json_object *(&set)[N])
{
	struct blob_attr *tb[N];
	parse_arguments(policy, tb, msg);
	for (size_t i = 0; i < N; i++) {
		json_object *member;
		if (tb[i] && json_object_object_get_ex(doc, policy[i].name, &member))
			set[i] = set_member_value(doc, policy[i].name, member, policy[i].type,
						  tb[i]);
	}
}

// Whether a call set any member: one that set none changed nothing.
template <size_t N>
static bool any_member_set(json_object *const (&set)[N])
{
	return std::any_of(set, set + N, [](json_object *member) { return member != nullptr; });
}

// Adds a member of the policy entry, as a reply carries it. Set by the entry's
// typed setter, it has the matching JSON type, which makes the conversion
// plain; an unsigned 64-bit value goes through libblobmsg_json, which sends
// it as INT32 or INT64 by its size. What each writes is what
// json_element_fits counts for the member.
static void add_member(struct blob_buf *b, const struct blobmsg_policy &entry, json_object *member)
{
	switch (entry.type) {
	case BLOBMSG_TYPE_INT32:
		blobmsg_add_u32(b, entry.name, (uint32_t) json_object_get_int(member));
		break;
	case BLOBMSG_TYPE_STRING:
		blobmsg_add_string(b, entry.name, json_object_get_string(member));
		break;
	case BLOBMSG_TYPE_BOOL:
		blobmsg_add_u8(b, entry.name, json_object_get_boolean(member));
		break;
	default:
		blobmsg_add_json_element(b, entry.name, member);
		break;
	}
}

// A notification of the members given, in policy order, null ones left out:
// members_fit counts what add_members writes.
template <size_t N>
static bool members_fit(const struct blobmsg_policy (&policy)[N], json_object *const (&members)[N],
			size_t &budget)
{
	for (size_t i = 0; i < N; i++) {
		if (members[i] && !json_element_fits(policy[i].name, members[i], budget))
			return false;
	}
	return true;
}

template <size_t N>
static void add_members(struct blob_buf *b, const struct blobmsg_policy (&policy)[N],
			json_object *const (&members)[N])
{
	for (size_t i = 0; i < N; i++) {
		if (members[i])
			add_member(b, policy[i], members[i]);
	}
}

int set_info(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
	     const char *, struct blob_attr *msg)
{
	json_object *set[__SET_INFO_MAX] = {};
	update_members(INFO_OBJ, set_info_policy, msg, set);
	if (any_member_set(set))
		notify_subscribers(
			ctx, obj, "set_info",
			[&set](size_t &budget) {
				return members_fit(set_info_policy, set, budget);
			},
			[&set](struct blob_buf *b) { add_members(b, set_info_policy, set); });
	return UBUS_STATUS_OK;
}

// The process document's members are the policy's, in the same order, so
// what the call set and the members it left make the whole document. Built
// by hand rather than converted, since progress may be reported many times
// a second.
int set_process(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
		const char *, struct blob_attr *msg)
{
	json_object *set[__SET_PROCESS_MAX] = {};
	update_members(PROC_OBJ, set_process_policy, msg, set);
	if (!any_member_set(set))
		return UBUS_STATUS_OK;
	json_object *members[__SET_PROCESS_MAX];
	notify_subscribers(
		ctx, obj, "set_process",
		[&set, &members](size_t &budget) {
			for (size_t i = 0; i < __SET_PROCESS_MAX; i++) {
				members[i] = set[i];
				if (!members[i])
					json_object_object_get_ex(
						PROC_OBJ, set_process_policy[i].name, &members[i]);
			}
			return members_fit(set_process_policy, members, budget);
		},
		[&members](struct blob_buf *b) { add_members(b, set_process_policy, members); });
	return UBUS_STATUS_OK;
}

// A blobmsg name keeps its length in 16 bits: an entry under a longer key
// would make every later reply of the document corrupt on the device (the
// entry dropped, a stray comma left) until reset_info.
static bool key_fits_a_reply(const char *key)
{
	return strlen(key) <= UINT16_MAX;
}

// Inserts entry under key, or replaces the entry of that key in its place,
// and tells the subscribers {key: entry} as notification type.
static int store_entry(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
		       json_object *doc, const char *key, json_object *entry)
{
	if (!json_add_member(doc, key, entry))
		return UBUS_STATUS_NO_MEMORY;
	notify_subscribers(
		ctx, obj, type,
		[key, entry](size_t &budget) { return json_element_fits(key, entry, budget); },
		[key, entry](struct blob_buf *b) { blobmsg_add_json_element(b, key, entry); });
	return UBUS_STATUS_OK;
}

int set_modems(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
	       const char *, struct blob_attr *msg)
{
	struct blob_attr *tb[__SET_MODEMS_MAX];
	parse_arguments(set_modems_policy, tb, msg);
	if (!tb[SET_MODEMS_MODEM_SIZE] || !tb[SET_MODEMS_MODEM])
		return UBUS_STATUS_INVALID_ARGUMENT;
	const char *id = tb[SET_MODEMS_ID] ? blobmsg_get_string(tb[SET_MODEMS_ID]) : "default";
	if (!key_fits_a_reply(id))
		return UBUS_STATUS_INVALID_ARGUMENT;
	// info_init leaves none when memory ran out: the entry has nowhere to go.
	if (!MODEMS_OBJ)
		return UBUS_STATUS_NO_MEMORY;

	json_object *entry = json_object_new_object();
	if (!entry)
		return UBUS_STATUS_NO_MEMORY;
	json_add_member(entry, "modem_size",
			json_object_new_int((int32_t) blobmsg_get_u32(tb[SET_MODEMS_MODEM_SIZE])));
	json_add_member(entry, "modem",
			json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM])));
	if (tb[SET_MODEMS_MODEM_VERSION])
		json_add_member(
			entry, "modem_version",
			json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM_VERSION])));

	return store_entry(ctx, obj, "set_modems", MODEMS_OBJ, id, entry);
}

int set_kiv(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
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
	return store_entry(ctx, obj, "set_kiv", INFO_OBJ, mac, entry);
}
