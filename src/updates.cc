// SPDX-License-Identifier: ISC
// The documents as the update methods' policies shape them, and the methods
// that change them: reset_info, member updates (set_info, set_process) and
// whole entries (set_modems, set_kiv). Whatever a change allocates is made
// before the documents change, so that when memory runs out the call returns
// 11 and the documents stay as they were.
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>

#include "bus_sizes.h"
#include "fota_state.h"
#include "member_kinds.h"
#include "methods.h"
#include "notifications.h"
#include "owners.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

// A new document with the members that a policy's arguments overwrite, in
// its order, at their defaults; none when memory ran out.
template <size_t N>
static json_ref new_document(const policy_members<N> &members, const int32_t (&defaults)[N])
{
	json_ref doc(json_object_new_object());
	for (size_t i = 0; doc && i < N; i++) {
		if (!add_new_member(doc.get(), members.policy[i].name,
				    members.kind[i]->make(defaults[i])))
			doc.reset();
	}
	return doc;
}

// A whole new info document, its modems document last; none when memory
// ran out. *modems gets the modems document.
static json_ref new_info_document(json_object **modems)
{
	json_ref doc = new_document(info_members, info_defaults);
	json_object *fresh = doc ? json_object_new_object() : nullptr;
	if (!fresh || !add_new_member(doc.get(), "modems", fresh))
		return nullptr;
	*modems = fresh;
	return doc;
}

void info_init(void)
{
	json_object *modems = nullptr;
	INFO_OBJ = new_info_document(&modems).release();
	MODEMS_OBJ = modems;
}

void process_init(void)
{
	PROC_OBJ = new_document(process_members, process_defaults).release();
}

// The new document is built whole before the old one goes: when memory runs
// out the old one stays, and so do INFO_OBJ and MODEMS_OBJ.
int reset_info(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
	       const char *, struct blob_attr *)
{
	json_object *modems = nullptr;
	json_ref fresh = new_info_document(&modems);
	if (!fresh)
		return UBUS_STATUS_NO_MEMORY;
	json_object_put(INFO_OBJ);
	INFO_OBJ = fresh.release();
	MODEMS_OBJ = modems;
	notify_subscribers(
		ctx, obj, "reset_info",
		[](size_t &budget) { return json_members_fit(INFO_OBJ, budget); },
		[](struct blob_buf *b) { blobmsg_add_object(b, INFO_OBJ); });
	return UBUS_STATUS_OK;
}

// json-c sets a string in place within the length it holds and allocates for
// a longer one, which could fail after other members had changed; and a
// string of json-c 0.16 set to "" after outgrowing its first value reads as
// its buffer's address from then on. Such a value becomes a new string, made
// before anything changes, that takes the member's place and position.
// json_object_get_string_len gives 0 for a member that is no string, which
// then also needs a new string, and only then is its type asked.
static bool needs_new_string(json_object *member, size_t len)
{
	return len == 0 || len > static_cast<size_t>(json_object_get_string_len(member));
}

// A string argument's value, and the new string that is to take its
// member's place when it cannot be set in place.
struct string_change {
	const char *value;
	size_t len;
	json_ref replacement;
};

// Applies every present argument to the member of the same name, if the
// document has one of the argument's type (a kiv entry may have taken its
// key); members are never added or removed. set[i], null before, gets the
// member that argument i set. 0, or 11 with nothing changed when memory ran
// out or the document was never built. Only a new string needs memory: a
// member it is to replace must be a string, while a kind's setter checks the
// member's type itself, which is all it can fail on. A string is measured
// once, and set with that length.
template <size_t N>
static int update_members(json_object *doc, const policy_members<N> &members, struct blob_attr *msg,
			  json_object *(&set)[N])
{
	if (!doc)
		return UBUS_STATUS_NO_MEMORY;
	const struct blobmsg_policy(&policy)[N] = members.policy;
	struct blob_attr *tb[N];
	parse_arguments(policy, tb, msg);
	string_change strings[N];
	for (size_t i = 0; i < N; i++) {
		json_object *member;
		if (!tb[i] || !json_object_object_get_ex(doc, policy[i].name, &member))
			continue;
		set[i] = member;
		if (policy[i].type != BLOBMSG_TYPE_STRING)
			continue;
		// Up to its first NUL, as json-c's own setter would take it.
		string_change &change = strings[i];
		change.value = blobmsg_get_string(tb[i]);
		change.len = strlen(change.value);
		if (!needs_new_string(member, change.len))
			continue;
		if (json_object_get_type(member) != json_type_string) {
			set[i] = nullptr;
			continue;
		}
		// Within the bus's limit, a string's length fits json-c's int.
		change.replacement.reset(
			json_object_new_string_len(change.value, static_cast<int>(change.len)));
		if (!change.replacement)
			return UBUS_STATUS_NO_MEMORY;
	}
	for (size_t i = 0; i < N; i++) {
		if (!set[i])
			continue;
		string_change &change = strings[i];
		if (change.replacement) {
			set[i] = change.replacement.get();
			// The key is the document's already: replacing its value
			// allocates nothing.
			json_object_object_add_ex(doc, policy[i].name, change.replacement.release(),
						  0);
		} else if (policy[i].type == BLOBMSG_TYPE_STRING
				   ? !json_object_set_string_len(set[i], change.value,
								 static_cast<int>(change.len))
				   : !members.kind[i]->set(set[i], tb[i])) {
			set[i] = nullptr;
		}
	}
	return UBUS_STATUS_OK;
}

// Whether a call set any member: one that set none changed nothing.
template <size_t N>
static bool any_member_set(json_object *const (&set)[N])
{
	return std::any_of(set, set + N, [](json_object *member) { return member != nullptr; });
}

// A notification of the values given, in policy order, null ones left out,
// each converted as a reply converts it: values_fit counts what add_values
// writes.
template <size_t N>
static bool values_fit(const policy_members<N> &members, json_object *const (&values)[N],
		       size_t &budget)
{
	for (size_t i = 0; i < N; i++) {
		if (values[i] && !json_element_fits(members.policy[i].name, values[i], budget))
			return false;
	}
	return true;
}

template <size_t N>
static void add_values(struct blob_buf *b, const policy_members<N> &members,
		       json_object *const (&values)[N])
{
	for (size_t i = 0; i < N; i++) {
		if (values[i])
			blobmsg_add_json_element(b, members.policy[i].name, values[i]);
	}
}

int set_info(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
	     const char *, struct blob_attr *msg)
{
	json_object *set[__SET_INFO_MAX] = {};
	const int status = update_members(INFO_OBJ, info_members, msg, set);
	if (status == UBUS_STATUS_OK && any_member_set(set))
		notify_subscribers(
			ctx, obj, "set_info",
			[&set](size_t &budget) { return values_fit(info_members, set, budget); },
			[&set](struct blob_buf *b) { add_values(b, info_members, set); });
	return status;
}

static constexpr const char *percents_name = set_process_policy[SET_PROCESS_PERCENTS].name;
static constexpr const char *process_name = set_process_policy[SET_PROCESS_PROCESS].name;
static constexpr size_t percents_attribute_size =
	blobmsg_attr_size(std::char_traits<char>::length(percents_name), sizeof(uint32_t));
static constexpr size_t process_name_length = std::char_traits<char>::length(process_name);

// The process document's members are the policy's, in the same order, so
// what the call set and the members it left make the whole document: the
// percents as INT32, the process as a string. Progress may be reported many
// times a second, so the notification is built by hand from those two, not
// converted: with one subscriber a call takes 1.8 times what it takes
// without (its goal is 2), against 2.1 with each member converted as
// set_info's are and 2.8 with the document through blobmsg_add_object.
static_assert(set_process_policy[SET_PROCESS_PERCENTS].type == BLOBMSG_TYPE_INT32 &&
		      set_process_policy[SET_PROCESS_PROCESS].type == BLOBMSG_TYPE_STRING,
	      "the process notification is built for an INT32 and a string");
int set_process(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
		const char *, struct blob_attr *msg)
{
	json_object *set[__SET_PROCESS_MAX] = {};
	const int status = update_members(PROC_OBJ, process_members, msg, set);
	if (status != UBUS_STATUS_OK || !any_member_set(set))
		return status;
	json_object *values[__SET_PROCESS_MAX];
	notify_subscribers(
		ctx, obj, "set_process",
		[&set, &values](size_t &budget) {
			for (size_t i = 0; i < __SET_PROCESS_MAX; i++) {
				values[i] = set[i];
				if (!values[i])
					json_object_object_get_ex(
						PROC_OBJ, set_process_policy[i].name, &values[i]);
			}
			const size_t size =
				percents_attribute_size +
				blobmsg_attr_size(process_name_length,
						  strlen(json_object_get_string(
							  values[SET_PROCESS_PROCESS])) +
							  1);
			return take_from_budget(budget, size);
		},
		[&values](struct blob_buf *b) {
			blobmsg_add_u32(b, percents_name,
					static_cast<uint32_t>(json_object_get_int64(
						values[SET_PROCESS_PERCENTS])));
			blobmsg_add_string(b, process_name,
					   json_object_get_string(values[SET_PROCESS_PROCESS]));
		});
	return status;
}

// A key names its entry in every later reply. An empty one prints on the
// device as a member without its name, which is not JSON; and a blobmsg name
// keeps its length in 16 bits, so under a longer key the entry would make
// every reply corrupt on the device (the entry dropped, a stray comma left).
// Either lasts until reset_info.
static bool key_is_sound(const char *key)
{
	const size_t len = strlen(key);
	return len > 0 && len <= UINT16_MAX;
}

// Inserts entry, built whole, under key, or replaces the entry of that key in
// its place, and tells the subscribers {key: entry} as notification type.
static int store_entry(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
		       json_object *doc, const char *key, json_ref entry)
{
	json_object *stored = entry.get();
	remember_members_size(stored);
	if (!json_add_member(doc, key, entry.release()))
		return UBUS_STATUS_NO_MEMORY;
	notify_subscribers(
		ctx, obj, type,
		[key, stored](size_t &budget) { return json_element_fits(key, stored, budget); },
		[key, stored](struct blob_buf *b) { blobmsg_add_json_element(b, key, stored); });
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
	if (!key_is_sound(id))
		return UBUS_STATUS_INVALID_ARGUMENT;
	// info_init leaves none when memory ran out: the entry has nowhere to go.
	if (!MODEMS_OBJ)
		return UBUS_STATUS_NO_MEMORY;

	json_ref entry(json_object_new_object());
	if (!entry ||
	    !add_new_member(
		    entry.get(), "modem_size",
		    json_object_new_int((int32_t) blobmsg_get_u32(tb[SET_MODEMS_MODEM_SIZE]))) ||
	    !add_new_member(entry.get(), "modem",
			    json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM]))) ||
	    (tb[SET_MODEMS_MODEM_VERSION] &&
	     !add_new_member(
		     entry.get(), "modem_version",
		     json_object_new_string(blobmsg_get_string(tb[SET_MODEMS_MODEM_VERSION])))))
		return UBUS_STATUS_NO_MEMORY;
	return store_entry(ctx, obj, "set_modems", MODEMS_OBJ, id, std::move(entry));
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
	if (strcmp(mac, "modems") == 0 || !key_is_sound(mac))
		return UBUS_STATUS_INVALID_ARGUMENT;
	if (!INFO_OBJ)
		return UBUS_STATUS_NO_MEMORY;

	json_ref entry(json_object_new_object());
	if (!entry ||
	    !add_new_member(entry.get(), "firmware",
			    json_object_new_string(blobmsg_get_string(tb[SET_KIV_FIRMWARE]))) ||
	    !add_new_member(
		    entry.get(), "stable_firmware",
		    json_object_new_string(blobmsg_get_string(tb[SET_KIV_STABLE_FIRMWARE]))))
		return UBUS_STATUS_NO_MEMORY;
	return store_entry(ctx, obj, "set_kiv", INFO_OBJ, mac, std::move(entry));
}
