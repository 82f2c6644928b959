// What a plug-in exports for the host daemon, as this host and the test
// plug-ins share it. The zov_fota plug-in declares its own, since it builds
// alone against the device's platform.
#ifndef RPC_PLUGIN_H
#define RPC_PLUGIN_H

extern "C" {
#include <libubus.h>
}

// The operations table init receives, under the name plug-ins declare it by,
// so that init is called through the type it is defined with. Plug-ins never
// read it; this host offers nothing through it.
struct rpc_daemon_ops {};

// The record a plug-in exports as rpc_shared_plugin (or rpc_plugin, for the
// platform's stock host daemon): the host links it into its plug-in list and
// runs init. Written token for token as the zov_fota
// plug-in writes it: a program linking its units and this host holds both.
struct rpc_plugin {
	struct list_head list;
	int (*init)(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);
};

#endif
