// A plug-in whose init fails, as one does when its state cannot be set up.
extern "C" {
#include <libubus.h>

struct rpc_daemon_ops;

struct rpc_plugin {
	struct list_head list;
	int (*init)(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);
};

static int failing_init(const struct rpc_daemon_ops *, struct ubus_context *)
{
	return 7;
}

__attribute__((visibility("default"))) struct rpc_plugin rpc_shared_plugin = {{}, failing_init};
}
