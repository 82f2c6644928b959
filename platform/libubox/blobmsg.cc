// SPDX-License-Identifier: ISC
// Named attributes: building them, validating untrusted ones, and matching a
// message against a policy. Messages come from other processes, so nothing
// here reads a byte before knowing it lies inside the message.
#include <errno.h>

#include "nest_cookie.h"

extern "C" {
#include <libubox/blobmsg.h>
}

namespace {

constexpr size_t header_size = sizeof(struct blob_attr);

size_t fixed_size_of(int type)
{
	switch (type) {
	case BLOBMSG_TYPE_INT8:
		return 1;
	case BLOBMSG_TYPE_INT16:
		return 2;
	case BLOBMSG_TYPE_INT32:
		return 4;
	case BLOBMSG_TYPE_INT64:
		return 8;
	default:
		return 0;
	}
}

bool value_fits_type(int type, const char *value, size_t len)
{
	switch (type) {
	case BLOBMSG_TYPE_INT8:
	case BLOBMSG_TYPE_INT16:
	case BLOBMSG_TYPE_INT32:
	case BLOBMSG_TYPE_INT64:
		return len == fixed_size_of(type);
	case BLOBMSG_TYPE_DOUBLE:
		return len >= 8;
	case BLOBMSG_TYPE_STRING:
		return len >= 1 && value[len - 1] == '\0';
	default:
		return true;
	}
}

// The name header must lie inside the payload and its name end with a NUL.
bool name_header_is_sound(const struct blob_attr *attr, bool name_required)
{
	if (!blob_is_extended(attr))
		return !name_required;

	size_t payload = blob_len(attr);
	if (payload < sizeof(struct blobmsg_hdr))
		return false;
	const auto *hdr = static_cast<const struct blobmsg_hdr *>(blob_data(attr));
	unsigned int namelen = blobmsg_namelen(hdr);
	if (name_required && namelen == 0)
		return false;
	if (payload < static_cast<size_t>(blobmsg_hdrlen(namelen)))
		return false;
	return hdr->name[namelen] == '\0';
}

bool policy_accepts_type(enum blobmsg_type wanted, unsigned int actual)
{
	if (wanted == BLOBMSG_TYPE_UNSPEC)
		return true;
	if (wanted == BLOBMSG_CAST_INT64)
		return fixed_size_of(static_cast<int>(actual)) != 0;
	return actual == static_cast<unsigned int>(wanted);
}

struct named_attr {
	struct blob_attr *attr;
	void *value;
};

// Writes an extended attribute's header and name header. As on the device, a
// name of 65536 bytes or more is stored whole but its length only by the low
// 16 bits, and nothing reports it: the value goes where the cut length puts
// it, on top of the name's own bytes, and the attribute is corrupt. The bytes
// the device then leaves unwritten (its place for the value at the end) are
// zeroed here, as a fresh buffer has them.
named_attr new_named_attr(struct blob_buf *buf, int type, const char *name, unsigned int value_len)
{
	if (!name)
		name = "";
	size_t namelen = strlen(name);
	size_t hdrlen = BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
	if (hdrlen > BLOB_ATTR_LEN_MASK || value_len > BLOB_ATTR_LEN_MASK - hdrlen)
		return { NULL, NULL };

	struct blob_attr *attr = blob_new(buf, type, static_cast<int>(hdrlen + value_len));
	if (!attr)
		return { NULL, NULL };
	attr->id_len |= cpu_to_be32(BLOB_ATTR_EXTENDED);

	auto *hdr = static_cast<struct blobmsg_hdr *>(blob_data(attr));
	hdr->namelen = cpu_to_be16(static_cast<uint16_t>(namelen));
	memcpy(hdr->name, name, namelen);
	memset(hdr->name + namelen, 0, hdrlen - sizeof(struct blobmsg_hdr) - namelen);
	char *value = static_cast<char *>(blobmsg_data(attr));
	char *value_after_whole_name = static_cast<char *>(blob_data(attr)) + hdrlen;
	if (value != value_after_whole_name)
		memset(value_after_whole_name, 0, value_len);
	return { attr, value };
}

}  // namespace

extern "C" {

bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len)
{
	if (len < header_size)
		return false;
	size_t raw = blob_raw_len(attr);
	if (raw < header_size || raw > len)
		return false;
	if (!name_header_is_sound(attr, name))
		return false;

	int type = static_cast<int>(blob_id(attr));
	if (type > BLOBMSG_TYPE_LAST)
		return false;
	return value_fits_type(type, static_cast<const char *>(blobmsg_data(attr)),
			       blobmsg_data_len(attr));
}

bool blobmsg_check_attr(const struct blob_attr *attr, bool name)
{
	return blobmsg_check_attr_len(attr, name, blob_raw_len(attr));
}

int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
		  void *data, unsigned int len)
{
	if (policy_len > 0)
		memset(tb, 0, static_cast<size_t>(policy_len) * sizeof(*tb));
	if (!data || !len)
		return -EINVAL;

	struct blob_attr *pos;
	size_t rem = len;
	// What ends a walk ends the message quietly; anything else that is
	// malformed fails it.
	__blob_for_each_attr(pos, data, rem)
	{
		if (!blobmsg_check_attr_len(pos, false, rem))
			return -1;

		if (blob_is_extended(pos)) {
			const char *name = blobmsg_name(pos);
			size_t namelen = blobmsg_namelen(
				static_cast<const struct blobmsg_hdr *>(blob_data(pos)));
			for (int i = 0; i < policy_len; i++) {
				if (tb[i] || !policy[i].name)
					continue;
				if (!policy_accepts_type(policy[i].type, blob_id(pos)))
					continue;
				if (strlen(policy[i].name) == namelen &&
				    memcmp(policy[i].name, name, namelen) == 0)
					tb[i] = pos;
			}
		}
	}
	return 0;
}

int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
		      unsigned int len)
{
	named_attr added = new_named_attr(buf, type, name, len);
	if (!added.attr)
		return -1;
	if (len)
		memcpy(added.value, data, len);
	return 0;
}

// Closed by blob_nest_end, like any nest.
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array)
{
	return enter_nest(
		buf,
		new_named_attr(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0).attr);
}

}  // extern "C"
