// A shared object that looks like a plug-in but exports its record under
// another name than rpc_shared_plugin, so the host must refuse it.
extern "C" {
#include <libubus.h>

struct rpc_daemon_ops;

struct rpc_plugin {
	struct list_head list;
	int (*init)(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);
};

static int never_called(const struct rpc_daemon_ops *, struct ubus_context *)
{
	return 0;
}

__attribute__((visibility("default"))) struct rpc_plugin rpc_plugin_record = {{}, never_called};
}
