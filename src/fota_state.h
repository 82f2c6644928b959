// SPDX-License-Identifier: ISC
// What the plug-in's units share: the state documents of the
// firmware-over-the-air service, which the bus object's methods read and
// change, and their conversion into replies.
#ifndef FOTA_STATE_H
#define FOTA_STATE_H

#include <json-c/json.h>

// The platform's C headers carry no C++ guards of their own.
extern "C" {
#include <libubus.h>
}

// A GNU attribute, as the platform's own headers use: the shared object
// exports only what is marked so.
#define FOTA_EXPORT __attribute__((visibility("default")))

extern "C" {

// The info document (owning its modems document and kiv entries), a second,
// non-owning pointer to the modems document, and the process document.
FOTA_EXPORT extern json_object *INFO_OBJ;
FOTA_EXPORT extern json_object *MODEMS_OBJ;
FOTA_EXPORT extern json_object *PROC_OBJ;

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

}  // extern "C"

// Adds value, just made, to obj under key, which obj lacks and which lives as
// long as the plug-in (a literal): false when the value could not be made
// (null) or added (then it is released). No member ever holds null.
bool add_new_member(json_object *obj, const char *key, json_object *value);

#endif
