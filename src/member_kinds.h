// SPDX-License-Identifier: ISC
// The kinds of member that set_info and set_process overwrite: a row per
// blobmsg type their policies name, saying how the documents hold such a
// member, so that a new type is one row here. A reply, and set_info's
// notification, carry a member by its JSON type, through libblobmsg_json.
#ifndef FOTA_MEMBER_KINDS_H
#define FOTA_MEMBER_KINDS_H

#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

// The platform's C headers carry no C++ guards of their own.
extern "C" {
#include <libubox/blobmsg.h>
}

#include "methods.h"

struct member_kind {
	// The policy's type of the argument.
	enum blobmsg_type type;
	// The JSON type of the member, which set requires.
	json_type json;
	// The member's first value, from its default's number; null when memory
	// ran out.
	json_object *(*make)(int32_t number);
	// Overwrites member with attr's value, where json-c allocates nothing.
	// json-c's typed setters leave a member of another JSON type unchanged:
	// false then. Null for a string, which may need memory and is set by
	// update_members (updates.cc): a longer one becomes a new string made
	// before anything changes.
	bool (*set)(json_object *member, struct blob_attr *attr);
};

inline constexpr member_kind member_kinds[] = {
	{
		.type = BLOBMSG_TYPE_INT32,
		.json = json_type_int,
		.make = json_object_new_int,
		.set = [](json_object *member, struct blob_attr *attr) -> bool {
			return json_object_set_int(member,
						   static_cast<int32_t>(blobmsg_get_u32(attr)));
		},
	},
	{
		.type = BLOBMSG_TYPE_STRING,
		.json = json_type_string,
		.make = [](int32_t) { return json_object_new_string(""); },
		.set = nullptr,
	},
	{
		// Any integer type: stored as the unsigned 64 bits, which
		// libblobmsg_json sends as INT32 or INT64 by its size.
		.type = BLOBMSG_CAST_INT64,
		.json = json_type_int,
		.make =
			[](int32_t number) {
				return json_object_new_uint64(static_cast<uint64_t>(number));
			},
		// Widened with its sign, then kept as the unsigned bits: an INT64
		// keeps all 64 (above 2^63 too), an INT32 -1 becomes what an INT64
		// -1 is.
		.set = [](json_object *member, struct blob_attr *attr) -> bool {
			return json_object_set_uint64(
				member, static_cast<uint64_t>(blobmsg_cast_s64(attr)));
		},
	},
	{
		.type = BLOBMSG_TYPE_BOOL,
		.json = json_type_boolean,
		// Defaults are 0 or 1, as json-c keeps a boolean.
		.make = json_object_new_boolean,
		.set = [](json_object *member, struct blob_attr *attr) -> bool {
			return json_object_set_boolean(member, blobmsg_get_u8(attr) != 0);
		},
	},
};

// The row of type, null when there is none.
constexpr const member_kind *member_kind_of(enum blobmsg_type type)
{
	for (const member_kind &kind : member_kinds) {
		if (kind.type == type)
			return &kind;
	}
	return nullptr;
}

// A policy's arguments with the kinds of their members, found by the
// compiler.
template <size_t N>
struct policy_members {
	constexpr explicit policy_members(const struct blobmsg_policy (&entries)[N])
	    : policy(entries), kind()
	{
		for (size_t i = 0; i < N; i++)
			kind[i] = member_kind_of(entries[i].type);
	}

	// Whether every argument's type has its row.
	constexpr bool all_kinds_known() const
	{
		for (const member_kind *each : kind) {
			if (!each)
				return false;
		}
		return true;
	}

	const struct blobmsg_policy (&policy)[N];
	const member_kind *kind[N];
};

inline constexpr policy_members info_members(set_info_policy);
inline constexpr policy_members process_members(set_process_policy);
static_assert(info_members.all_kinds_known() && process_members.all_kinds_known(),
	      "a member kind for every type that set_info and set_process take");

#endif
