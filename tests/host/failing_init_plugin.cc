// SPDX-License-Identifier: ISC
// A plug-in whose init fails, as one does when its state cannot be set up.
#include "rpc_plugin.h"

extern "C" {

static int failing_init(const rpc_daemon_ops *, ubus_context *)
{
	return 7;
}

__attribute__((visibility("default"))) rpc_plugin rpc_shared_plugin = { {}, failing_init };
}
