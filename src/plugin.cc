// SPDX-License-Identifier: ISC
// The plug-in record, its init entry and the bus object "zov_fota" with its
// method table; the argument policies are in methods.h.
#include "methods.h"
#include "plugin.h"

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
