// SPDX-License-Identifier: ISC
// A shared object that looks like a plug-in but exports its record under
// another name than rpc_shared_plugin, so the host must refuse it.
#include "rpc_plugin.h"

extern "C" {

static int never_called(const rpc_daemon_ops *, ubus_context *)
{
	return 0;
}

__attribute__((visibility("default"))) rpc_plugin rpc_plugin_record = { {}, never_called };
}
