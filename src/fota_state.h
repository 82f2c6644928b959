// State of the firmware-over-the-air service as the zov_fota plug-in keeps it:
// the documents, the plug-in record, each method's arguments and the
// handlers of the bus object, shared by the plug-in's units.
#ifndef FOTA_STATE_H
#define FOTA_STATE_H

#include <stdint.h>
#include <sys/types.h>

#include <type_traits>

#include <json-c/json.h>

// The platform's C headers carry no C++ guards of their own.
extern "C" {
#include <libubox/blobmsg.h>
#include <libubus.h>
}

#include "rpc_plugin.h"

// A GNU attribute, as the platform's own headers use: the shared object
// exports only what is marked so.
#define FOTA_EXPORT __attribute__((visibility("default")))

extern "C" {

// The record's name: rpc_shared_plugin, what the device's host daemon looks
// up, unless the build names another (the platform's stock host daemon looks
// up rpc_plugin). Exactly one record is exported: a host that found two would
// link the same record twice.
#ifndef FOTA_PLUGIN_RECORD
#define FOTA_PLUGIN_RECORD rpc_shared_plugin
#endif

FOTA_EXPORT extern struct rpc_plugin FOTA_PLUGIN_RECORD;

// The info document (owning its modems document and kiv entries), a second,
// non-owning pointer to the modems document, and the process document.
FOTA_EXPORT extern json_object *INFO_OBJ;
FOTA_EXPORT extern json_object *MODEMS_OBJ;
FOTA_EXPORT extern json_object *PROC_OBJ;

int plugin_init(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);

// Builds a fresh info document with its defaults and an empty modems
// document; when memory runs out, neither (both pointers null).
void info_init(void);

// Builds the process document with its defaults; null when memory runs out.
void process_init(void);

// Sends doc as the reply to req: 0, 5 when it is larger than the bus
// carries, 11 when memory ran out (for the reply, or for a document never
// built). Nothing is converted unless it fits in the one allocation made
// for it.
int send_json_reply(struct ubus_context *ctx, struct ubus_request_data *req, json_object *doc);

// The handlers, declared through the type the method table holds, so that
// each definition must have that form.
using fota_handler = std::remove_pointer_t<ubus_handler_t>;
fota_handler set_process, set_info, set_modems, set_kiv, set_crontab, get_process, get_info,
	reset_info, delete_firmware;

}  // extern "C"

// ---- Each method's arguments ----
// A method's enum names each argument's index in its policy, and so in the
// table its handler parses into: the policy lists them in the enum's order.

// What set_info and set_process write to: each argument overwrites the
// member of its name, which the document starts with, in policy order (a
// member the document lacked would leave its argument ignored). A STRING
// member starts empty, any other at the number beside its entry: a BOOL
// one true unless 0, a CAST_INT64 one unsigned.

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

// The largest padded blob a bus message may carry after its 8-byte header.
// The bus defines it only inside its own build; no installed header has it.
constexpr size_t bus_max_msglen = 1048576;

// ---- Documents as the bus carries them ----

// What a named blobmsg attribute takes: its head, the name's 16-bit length,
// the name of namelen bytes and its NUL padded, then payload bytes of value
// padded.
constexpr size_t blobmsg_attr_size(size_t namelen, size_t payload)
{
	return sizeof(struct blob_attr) +
	       BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1) + BLOBMSG_PADDING(payload);
}

// What libblobmsg_json adds to a buffer converting doc's members
// (blobmsg_add_object) or value under name (blobmsg_add_json_element): each
// attribute's head, padded name and padded payload, with what tables and
// arrays hold. Taken off budget without allocating: false, with budget left
// at no particular value, once they would take more than it holds. doc is
// an object.
bool json_members_fit(json_object *doc, size_t &budget);
bool json_element_fits(const char *name, json_object *value, size_t &budget);

// Starts buf afresh with room for a blob of bytes in all, its head
// included, so that filling it never reallocates: on the device a
// reallocation that fails midway leaves a table open that libblobmsg_json
// then closes through NULL. False when memory ran out. bytes is within the
// bus's limit.
bool reserve_blob(struct blob_buf *buf, size_t bytes);

// Adds value, just made, to obj under key, which obj lacks and which lives as
// long as the plug-in (a literal): false when the value could not be made
// (null) or added (then it is released). No member ever holds null.
bool add_new_member(json_object *obj, const char *key, json_object *value);

// ---- Notifications of what a call changed ----

// What a notification holds: fits takes its members off budget as
// json_members_fit does, fill adds them to a buffer with room for them.
struct notification_members {
	bool (*fits)(void *context, size_t &budget);
	void (*fill)(void *context, struct blob_buf *msg);
	void *context;
};

// Sends the members to obj's subscribers as notification type, without
// waiting. One that the bus could not deliver, counted with what libubus
// and the bus daemon add on the way, or that finds no memory, is not sent:
// one line on standard error.
void send_notification(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
		       const notification_members &members);

// The same for callables bool(size_t &budget) and void(struct blob_buf *),
// and only while obj has subscribers: without any a call pays for this test
// alone.
template <typename Fits, typename Fill>
inline void notify_subscribers(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
			       Fits &&fits, Fill &&fill)
{
	if (!obj->has_subscribers)
		return;
	struct callables {
		std::remove_reference_t<Fits> &fits;
		std::remove_reference_t<Fill> &fill;
	} both = { fits, fill };
	send_notification(ctx, obj, type,
			  { [](void *context, size_t &budget) {
				   return static_cast<callables *>(context)->fits(budget);
			   },
			    [](void *context, struct blob_buf *msg) {
				    static_cast<callables *>(context)->fill(msg);
			    },
			    &both });
}

// Parses a handler's request message with a policy into tb (one entry per
// policy entry); entries of absent or wrongly typed arguments stay null.
template <size_t N>
inline void parse_arguments(const struct blobmsg_policy (&policy)[N], struct blob_attr *(&tb)[N],
			    struct blob_attr *msg)
{
	blobmsg_parse(policy, N, tb, blob_data(msg), blob_len(msg));
}

// ---- Work done under the service account ----

// The user a child now is, for its work: "zov_fota", or the host's own user
// when the account does not exist (name "" when that user has none).
struct child_user {
	const char *name;
	// The whole environment of a program the work runs, nothing of the
	// host's: PATH, HOME (the user's home, "/" without one), LOGNAME, USER,
	// SHELL and LC_ALL, then a null.
	char *const *environment;
};
constexpr size_t program_environment_size = 6;

// The work of a child: runs in the forked child after the switch to the
// service account and returns the child's exit code (0 success, 1 failure).
typedef int (*child_work_fn)(const child_user &user, void *context);

// Forks, runs work in the child as the account "zov_fota" (as the host
// itself when the account does not exist) and waits for it: 0 when the
// child exits with 0, else 9. A child that could still regain root or holds
// a capability after the switch ends with 1 before the work. The child ends
// through _exit, never returning into the host, and is killed should the
// host die. The host's dispatch is blocked meanwhile, for at most a minute:
// a child still running then is killed with everything it started.
int run_as_service_account(child_work_fn work, void *context);

// The same for a callable that takes the child_user, returns the exit code
// and does not throw.
template <typename Work>
inline int run_as_service_account(Work &&work)
{
	using callable = std::remove_reference_t<Work>;
	return run_as_service_account(
		[](const child_user &user, void *context) {
			return (*static_cast<callable *>(context))(user);
		},
		&work);
}

// One line on standard error: failure, a colon and the text of error.
void report_failure(const char *failure, int error);

// For the work in a child: creates its temporary file as mkstemp does (the
// template, at most max_temporary_path_length characters, becomes the path)
// and holds it until remove_temporary_file. Meanwhile SIGTERM, SIGINT and
// SIGHUP remove the file and end the child, and should the child be killed
// the parent removes it. The descriptor, or -1 with errno set.
constexpr size_t max_temporary_path_length = 63;
int create_temporary_file(char *path_template);
void remove_temporary_file();

#endif
