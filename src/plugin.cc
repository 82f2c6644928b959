// The plug-in record, its init entry and the bus object "zov_fota" with its
// method table and argument policies.
#include "fota_state.h"

const struct blobmsg_policy set_process_policy[__SET_PROCESS_MAX] = {
	[SET_PROCESS_PERCENTS] = { .name = "percents", .type = BLOBMSG_TYPE_INT32 },
	[SET_PROCESS_PROCESS] = { .name = "process", .type = BLOBMSG_TYPE_STRING },
};

const struct blobmsg_policy set_info_policy[__SET_INFO_MAX] = {
	[SET_INFO_FW_SIZE] = { .name = "fw_size", .type = BLOBMSG_TYPE_INT32 },
	[SET_INFO_FW] = { .name = "fw", .type = BLOBMSG_TYPE_STRING },
	[SET_INFO_FW_STABLE_SIZE] = { .name = "fw_stable_size", .type = BLOBMSG_TYPE_INT32 },
	[SET_INFO_FW_STABLE] = { .name = "fw_stable", .type = BLOBMSG_TYPE_STRING },
	[SET_INFO_CONNSTATE] = { .name = "connstate", .type = BLOBMSG_TYPE_STRING },
	// The CLI sends every integer inside 32 bits as INT32, so a time before
	// 2038 never arrives as INT64: any integer type is taken.
	[SET_INFO_TIMESTAMP] = { .name = "timestamp", .type = BLOBMSG_CAST_INT64 },
	[SET_INFO_COLLECT] = { .name = "collect", .type = BLOBMSG_TYPE_BOOL },
};

const struct blobmsg_policy set_modems_policy[__SET_MODEMS_MAX] = {
	[SET_MODEMS_MODEM_SIZE] = { .name = "modem_size", .type = BLOBMSG_TYPE_INT32 },
	[SET_MODEMS_MODEM] = { .name = "modem", .type = BLOBMSG_TYPE_STRING },
	[SET_MODEMS_MODEM_VERSION] = { .name = "modem_version", .type = BLOBMSG_TYPE_STRING },
	[SET_MODEMS_ID] = { .name = "id", .type = BLOBMSG_TYPE_STRING },
};

const struct blobmsg_policy set_kiv_policy[__SET_KIV_MAX] = {
	[SET_KIV_MAC] = { .name = "mac", .type = BLOBMSG_TYPE_STRING },
	[SET_KIV_FIRMWARE] = { .name = "firmware", .type = BLOBMSG_TYPE_STRING },
	[SET_KIV_STABLE_FIRMWARE] = { .name = "stable_firmware", .type = BLOBMSG_TYPE_STRING },
};

const struct blobmsg_policy set_crontab_policy[__SET_CRONTAB_MAX] = {
	[SET_CRONTAB_ENABLE] = { .name = "enable", .type = BLOBMSG_TYPE_BOOL },
};

static const struct ubus_method fota_methods[] = {
	UBUS_METHOD("set_process", set_process, set_process_policy),
	UBUS_METHOD("set_info", set_info, set_info_policy),
	UBUS_METHOD("set_modems", set_modems, set_modems_policy),
	UBUS_METHOD("set_kiv", set_kiv, set_kiv_policy),
	UBUS_METHOD("set_crontab", set_crontab, set_crontab_policy),
	UBUS_METHOD_NOARG("get_process", get_process),
	UBUS_METHOD_NOARG("get_info", get_info),
	UBUS_METHOD_NOARG("reset_info", reset_info),
	UBUS_METHOD_NOARG("delete_firmware", delete_firmware),
};

// Field by field in declaration order: the 2023 UBUS_OBJECT_TYPE macro
// initialises out of order, which C++ rejects.
static struct ubus_object_type fota_object_type = {
	.name = "rpc-fota",
	.id = 0,
	.methods = fota_methods,
	.n_methods = ARRAY_SIZE(fota_methods),
};

static struct ubus_object fota_object = {
	.avl = {},
	.name = "zov_fota",
	.id = 0,
	.path = nullptr,
	.type = &fota_object_type,
	.subscribe_cb = nullptr,
	.has_subscribers = false,
	.methods = fota_methods,
	.n_methods = ARRAY_SIZE(fota_methods),
};

int plugin_init(const struct rpc_daemon_ops *, struct ubus_context *ctx)
{
	info_init();
	process_init();
	return ubus_add_object(ctx, &fota_object);
}

struct rpc_plugin FOTA_PLUGIN_RECORD = {
	.list = { nullptr, nullptr },
	.init = plugin_init,
};
