// The methods that change the documents: member updates (set_info,
// set_process) and whole entries (set_modems, set_kiv). Whatever a change
// allocates is made before the documents change, so that when memory runs
// out the call returns 11 and the documents stay as they were.
#include <string.h>

#include <algorithm>
#include <utility>

#include "fota_state.h"
#include "owners.h"

extern "C" {
#include <libubox/blobmsg_json.h>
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

// Overwrites member with attr's value by the policy's type, where json-c
// allocates nothing. The typed setters leave a member of another JSON type
// unchanged: false then. Strings are set by their caller.
static bool set_in_place(json_object *member, enum blobmsg_type type, struct blob_attr *attr)
{
	switch (type) {
	case BLOBMSG_TYPE_INT32:
		return json_object_set_int(member, (int32_t) blobmsg_get_u32(attr));
	case BLOBMSG_CAST_INT64:
		// Widened with its sign, then kept as the unsigned bits: an INT64
		// keeps all 64 (above 2^63 too), an INT32 -1 becomes what an INT64
		// -1 is.
		return json_object_set_uint64(member,
					      static_cast<uint64_t>(blobmsg_cast_s64(attr)));
	case BLOBMSG_TYPE_BOOL:
		return json_object_set_boolean(member, blobmsg_get_u8(attr) != 0);
	default:
		return false;
	}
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
// member it is to replace must be a string, while setting in place checks
// the member's type itself, which is all it can fail on.
template <size_t N>
static int update_members(json_object *doc, const struct blobmsg_policy (&policy)[N],
			  struct blob_attr *msg, json_object *(&set)[N])
{
	if (!doc)
		return UBUS_STATUS_NO_MEMORY;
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
		if (!json_object_is_type(member, json_type_string)) {
			set[i] = nullptr;
			continue;
		}
		change.replacement.reset(
			json_object_new_string_len(change.value, (int) change.len));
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
			json_object_object_add(doc, policy[i].name, change.replacement.release());
		} else if (policy[i].type == BLOBMSG_TYPE_STRING
				   ? !json_object_set_string_len(set[i], change.value,
								 (int) change.len)
				   : !set_in_place(set[i], policy[i].type, tb[i])) {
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

// The length of each of a policy's names, worked out by the compiler: a
// notification counts every name it holds, and progress may be reported many
// times a second.
template <size_t N>
struct name_lengths {
	constexpr explicit name_lengths(const struct blobmsg_policy (&policy)[N]) : of()
	{
		for (size_t i = 0; i < N; i++) {
			while (policy[i].name[of[i]])
				of[i]++;
		}
	}
	size_t of[N];
};

static constexpr name_lengths info_names(set_info_policy);
static constexpr name_lengths process_names(set_process_policy);

// What add_member writes for the member, its name namelen bytes long, taken
// off budget as json_element_fits takes it: counted by the entry's type
// where add_member writes by it, without asking json-c what the member
// holds.
static bool member_fits(const struct blobmsg_policy &entry, size_t namelen, json_object *member,
			size_t &budget)
{
	size_t payload;
	switch (entry.type) {
	case BLOBMSG_TYPE_INT32:
		payload = sizeof(uint32_t);
		break;
	case BLOBMSG_TYPE_STRING:
		payload = strlen(json_object_get_string(member)) + 1;
		break;
	case BLOBMSG_TYPE_BOOL:
		payload = sizeof(uint8_t);
		break;
	default:
		return json_element_fits(entry.name, member, budget);
	}
	const size_t size = blobmsg_attr_size(namelen, payload);
	if (size > budget)
		return false;
	budget -= size;
	return true;
}

// A notification of the members given, in policy order, null ones left out:
// members_fit counts what add_members writes.
template <size_t N>
static bool members_fit(const struct blobmsg_policy (&policy)[N], const name_lengths<N> &names,
			json_object *const (&members)[N], size_t &budget)
{
	for (size_t i = 0; i < N; i++) {
		if (members[i] && !member_fits(policy[i], names.of[i], members[i], budget))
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
	const int status = update_members(INFO_OBJ, set_info_policy, msg, set);
	if (status == UBUS_STATUS_OK && any_member_set(set))
		notify_subscribers(
			ctx, obj, "set_info",
			[&set](size_t &budget) {
				return members_fit(set_info_policy, info_names, set, budget);
			},
			[&set](struct blob_buf *b) { add_members(b, set_info_policy, set); });
	return status;
}

// The process document's members are the policy's, in the same order, so
// what the call set and the members it left make the whole document. Built
// by hand rather than converted, since progress may be reported many times
// a second.
int set_process(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *,
		const char *, struct blob_attr *msg)
{
	json_object *set[__SET_PROCESS_MAX] = {};
	const int status = update_members(PROC_OBJ, set_process_policy, msg, set);
	if (status != UBUS_STATUS_OK || !any_member_set(set))
		return status;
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
			return members_fit(set_process_policy, process_names, members, budget);
		},
		[&members](struct blob_buf *b) { add_members(b, set_process_policy, members); });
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
