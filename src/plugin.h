// SPDX-License-Identifier: ISC
// The plug-in's entry: the record by which the host daemon finds it, and
// the init that the record names.
#ifndef FOTA_PLUGIN_H
#define FOTA_PLUGIN_H

#include "fota_state.h"
#include "rpc_plugin.h"

extern "C" {

// The record's name: rpc_shared_plugin, what the device's host daemon looks
// up, unless the build names another (the platform's stock host daemon looks
// up rpc_plugin). Exactly one record is exported: a host that found two would
// link the same record twice.
#ifndef FOTA_PLUGIN_RECORD
#define FOTA_PLUGIN_RECORD rpc_shared_plugin
#endif

FOTA_EXPORT extern struct rpc_plugin FOTA_PLUGIN_RECORD;

// Builds the documents and adds the bus object.
int plugin_init(const struct rpc_daemon_ops *ops, struct ubus_context *ctx);

}  // extern "C"

#endif
