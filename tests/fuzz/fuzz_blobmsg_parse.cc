// SPDX-License-Identifier: ISC
// Arbitrary bytes as the attributes blobmsg_parse walks, with the policies of
// the loaded plug-in's methods and one that asks for every type. The first
// byte picks the policy (bits 2..7) and misaligns the data (bits 0..1).
// Whatever parse fills in must lie inside the data and be what the policy
// asked for, and reading it as its type must stay inside it.
#include <cerrno>
#include <cstring>
#include <vector>

#include "fuzzed_plugin.h"

namespace {

// A nameless entry must still be null after a parse, and check_entry fails the input if one is
// filled.
const struct blobmsg_policy every_type_policy[] = {
	{ .name = "unspec", .type = BLOBMSG_TYPE_UNSPEC },
	{ .name = "array", .type = BLOBMSG_TYPE_ARRAY },
	{ .name = "table", .type = BLOBMSG_TYPE_TABLE },
	{ .name = "string", .type = BLOBMSG_TYPE_STRING },
	{ .name = "int64", .type = BLOBMSG_TYPE_INT64 },
	{ .name = "int32", .type = BLOBMSG_TYPE_INT32 },
	{ .name = "int16", .type = BLOBMSG_TYPE_INT16 },
	{ .name = "bool", .type = BLOBMSG_TYPE_BOOL },
	{ .name = "double", .type = BLOBMSG_TYPE_DOUBLE },
	{ .name = "cast", .type = BLOBMSG_CAST_INT64 },
	{ .name = "", .type = BLOBMSG_TYPE_STRING },
	{ .name = nullptr, .type = BLOBMSG_TYPE_INT32 },
	// The same name twice, with different types.
	{ .name = "string", .type = BLOBMSG_TYPE_INT32 },
};

// The entries are borrowed from the table above or from the plug-in, which fota_plugin never
// unloads.
struct policy_table {
	const struct blobmsg_policy *entries;
	int count;
};

std::vector<policy_table> policies_to_fuzz()
{
	// This table comes first, so the list is never empty and the modulo that picks a table never
	// divides by zero.
	std::vector<policy_table> tables { { every_type_policy,
					     (int) ARRAY_SIZE(every_type_policy) } };
	const ubus_object &object = fota_plugin().object();
	for (int i = 0; i < object.n_methods; i++) {
		const ubus_method &method = object.methods[i];
		if (method.n_policy > 0)
			tables.push_back({ method.policy, method.n_policy });
	}
	return tables;
}

bool type_accepted(enum blobmsg_type wanted, int type)
{
	if (wanted == BLOBMSG_TYPE_UNSPEC)
		return true;
	// The integer types are numbered in a row from INT64 to INT8, so the range takes all four
	// widths and refuses a double.
	if (wanted == BLOBMSG_CAST_INT64)
		return type >= BLOBMSG_TYPE_INT64 && type <= BLOBMSG_TYPE_INT8;
	return type == wanted;
}

// Reads the value as a handler would; a sanitizer sees any read outside it.
void read_value(struct blob_attr *attr, enum blobmsg_type wanted)
{
	// Being volatile, it keeps the compiler from dropping the reads as unused.
	volatile uint64_t sink = 0;
	size_t len = blobmsg_data_len(attr);
	// Switches on the type found, not the one wanted, because an UNSPEC entry may hold any type.
	switch (blobmsg_type(attr)) {
	case BLOBMSG_TYPE_INT8:
		sink = blobmsg_get_u8(attr);
		break;
	case BLOBMSG_TYPE_INT16:
		sink = blobmsg_get_u16(attr);
		break;
	case BLOBMSG_TYPE_INT32:
		sink = blobmsg_get_u32(attr);
		break;
	case BLOBMSG_TYPE_INT64:
		sink = blobmsg_get_u64(attr);
		break;
	case BLOBMSG_TYPE_DOUBLE:
		sink = (uint64_t) (blobmsg_get_double(attr) != 0.0);
		break;
	case BLOBMSG_TYPE_STRING:
		// The length is tested first, since len - 1 would wrap at zero. A NUL in the last byte
		// then bounds the strlen below.
		if (len == 0 || blobmsg_get_string(attr)[len - 1] != '\0')
			fuzz_fail("string value without its NUL");
		sink = strlen(blobmsg_get_string(attr));
		break;
	case BLOBMSG_TYPE_TABLE:
	case BLOBMSG_TYPE_ARRAY: {
		struct blob_attr *member;
		size_t rem;
		blobmsg_for_each_attr(member, attr, rem) sink = sink + blobmsg_type(member);
		break;
	}
	default:
		break;
	}
	if (wanted == BLOBMSG_CAST_INT64)
		sink = sink + blobmsg_cast_u64(attr) + (uint64_t) blobmsg_cast_s64(attr);
	(void) sink;
}

// The order matters: the attribute's header must be known to lie inside the data before its
// length, name or value is read.
void check_entry(const struct blobmsg_policy &policy, struct blob_attr *attr,
		 const unsigned char *data, size_t len)
{
	const unsigned char *start = reinterpret_cast<const unsigned char *>(attr);
	// With 10 bytes of data, an attribute at offset 8 fails, as its 4-byte header would end at 12.
	if (start < data || (size_t) (start - data) + sizeof(struct blob_attr) > len)
		fuzz_fail("parsed attribute outside the data");
	// The subtraction cannot wrap, because the check above proved that the offset is below len.
	if (blob_raw_len(attr) > len - (size_t) (start - data))
		fuzz_fail("parsed attribute runs past the data");
	if (!policy.name)
		fuzz_fail("entry of a nameless policy filled");
	// Passing false lets an empty name through, which the entry named "" needs.
	if (!blob_is_extended(attr) || !blobmsg_check_attr(attr, false))
		fuzz_fail("parsed attribute fails blobmsg_check_attr");
	size_t namelen = blobmsg_namelen(static_cast<const blobmsg_hdr *>(blob_data(attr)));
	if (namelen != strlen(policy.name) || memcmp(blobmsg_name(attr), policy.name, namelen) != 0)
		fuzz_fail("parsed attribute has another name than its policy entry");
	if (!type_accepted(policy.type, blobmsg_type(attr)))
		fuzz_fail("parsed attribute has a type its policy entry refuses");
	read_value(attr, policy.type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
	static const std::vector<policy_table> tables = policies_to_fuzz();
	if (size == 0)
		return 0;
	// A first byte of 10 gives 10 >> 2 = 2, so table 2 if there are that many, and 10 & 3 = 2, so
	// the data starts 2 bytes into its block.
	const policy_table &table = tables[(bytes[0] >> 2) % tables.size()];
	size_t len = size - 1;
	wire_copy wire = copy_wire(bytes + 1, len, bytes[0] & 3);

	// The pointer value 1 is neither null nor a real attribute, so an entry that parse never wrote
	// stands out from one it cleared.
	std::vector<struct blob_attr *> tb(table.count, reinterpret_cast<struct blob_attr *>(1));
	int rc =
		blobmsg_parse(table.entries, table.count, tb.data(), wire.data, (unsigned int) len);
	// Empty data must give -EINVAL; any other length must give 0 or -1.
	if (len == 0 ? rc != -EINVAL : rc != 0 && rc != -1)
		fuzz_fail("blobmsg_parse returned an unexpected result");
	// Runs after a -1 as well: entries filled before parse gave up must be just as valid.
	for (int i = 0; i < table.count; i++) {
		if (tb[i] == reinterpret_cast<struct blob_attr *>(1))
			fuzz_fail("blobmsg_parse left an entry of tb untouched");
		if (tb[i])
			check_entry(table.entries[i], tb[i], wire.data, len);
	}
	return 0;
}
