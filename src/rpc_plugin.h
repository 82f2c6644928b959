// SPDX-License-Identifier: ISC
// The record by which a host daemon finds a plug-in: it links the record
// into its plug-in list and runs its init. zov_fota exports one; the
// development host and its test plug-ins take this declaration too.
#ifndef FOTA_RPC_PLUGIN_H
#define FOTA_RPC_PLUGIN_H

// The platform's C headers carry no C++ guards of their own.
extern "C" {
#include <libubox/list.h>
}

extern "C" {

struct ubus_context;

// The host's operations table; a plug-in never reads it.
struct rpc_daemon_ops;

struct rpc_plugin {
	struct list_head list;
	int (*init)(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);
};

}  // extern "C"

#endif
