/* SPDX-License-Identifier: ISC */
/*
 * The libubus subset that plug-ins and the development host use.
 *
 * Records (methods, object types, objects, request data) have the real field
 * order, so plug-in tables built against this header are built the same way
 * against the device's. The context is this layer's own: an in-process bus on
 * which the host is both the objects' connection and the calling client.
 */
#ifndef LIBUBUS_H
#define LIBUBUS_H

#include <stdbool.h>
#include <stdint.h>
#include <libubox/avl.h>
#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include "ubusmsg.h"

struct ubus_context;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;
struct ubus_object_data;
struct ubus_subscriber;

typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
			      struct ubus_request_data *req, const char *method,
			      struct blob_attr *msg);
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);
typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx, struct ubus_object_data *obj,
				      void *priv);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_remove_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *obj,
				      uint32_t id);
typedef bool (*ubus_new_object_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *sub,
					  const char *path);

#define UBUS_METHOD(_name, _handler, _policy) \
	{ \
		.name = _name, .handler = _handler, .mask = 0, .tags = 0, .policy = _policy, \
		.n_policy = ARRAY_SIZE(_policy) \
	}

#define UBUS_METHOD_NOARG(_name, _handler) \
	{ \
		.name = _name, .handler = _handler, .mask = 0, .tags = 0, .policy = NULL, \
		.n_policy = 0 \
	}

/*
 * As the device SDK's libubus has it: .n_methods before .methods, against
 * their order in the record. C takes that; in C++ g++ refuses it and clang
 * warns (an error under -Werror, as src/ builds), so C++ code that used it
 * fails here as with the SDK.
 */
#define UBUS_OBJECT_TYPE(_name, _methods) \
	{ \
		.name = _name, .id = 0, .n_methods = ARRAY_SIZE(_methods), .methods = _methods \
	}

struct ubus_method {
	const char *name;
	ubus_handler_t handler;
	unsigned long mask;
	unsigned long tags;
	const struct blobmsg_policy *policy;
	int n_policy;
};

struct ubus_object_type {
	const char *name;
	uint32_t id;
	const struct ubus_method *methods;
	int n_methods;
};

struct ubus_object {
	struct avl_node avl;
	const char *name;
	uint32_t id;
	const char *path;
	struct ubus_object_type *type;
	ubus_state_handler_t subscribe_cb;
	bool has_subscribers;
	const struct ubus_method *methods;
	int n_methods;
};

/*
 * A client's receiver of notifications: an object without a path whose cb
 * gets each notification of the objects it subscribes to, the notification's
 * type as method. An object with a path leaves this bus only with its
 * connection, when nobody is told, so remove_cb is never called. This bus
 * has no automatic subscription: new_obj_cb must stay NULL.
 */
struct ubus_subscriber {
	struct list_head list;
	struct ubus_object obj;

	ubus_handler_t cb;
	ubus_remove_handler_t remove_cb;
	ubus_new_object_handler_t new_obj_cb;
};

struct ubus_acl_key {
	const char *user;
	const char *group;
	const char *object;
};

struct ubus_request_data {
	uint32_t object;
	uint32_t peer;
	uint16_t seq;
	struct ubus_acl_key acl;
	bool deferred;
	int fd;
	int req_fd;
};

/* What a lookup reports of an object: its id, path and method signature. */
struct ubus_object_data {
	uint32_t id;
	uint32_t type_id;
	const char *path;
	struct blob_attr *signature;
};

/* A call in flight, as its caller sees it. */
struct ubus_request {
	struct ubus_context *ctx;
	uint32_t peer;
	uint16_t seq;
	int status_code;
	ubus_data_handler_t data_cb;
	void *priv;
};

/* What the bus daemon holds for a connection: its objects' paths, ids and signatures. */
struct ubus_registry;

struct ubus_context {
	/* This connection's objects, linked through avl.list. */
	struct list_head objects;
	uint32_t local_id;
	uint16_t request_seq;
	/* Set once a message too large for the bus was sent: objects are gone. */
	bool connection_lost_flag;
	void (*connection_lost)(struct ubus_context *ctx);
	struct ubus_registry *registry;
};

/* A caller may embed the context in its own record and initialise it in place. */
int ubus_connect_ctx(struct ubus_context *ctx, const char *path);
void ubus_shutdown(struct ubus_context *ctx);
struct ubus_context *ubus_connect(const char *path);

/*
 * An object with a subscribe_cb is refused (UBUS_STATUS_NOT_SUPPORTED):
 * has_subscribers alone follows its subscribers. Only a subscriber's object
 * can be removed; one with a path stays until ubus_shutdown.
 */
int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv);
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);
/*
 * fd is a descriptor passed along with the call; this bus passes none. A
 * call from inside a handler is refused (UBUS_STATUS_NOT_SUPPORTED).
 */
int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
		   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd);

static inline int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method,
			      struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
			      int timeout)
{
	return ubus_invoke_fd(ctx, obj, method, msg, cb, priv, timeout, -1);
}

/* Registers s->obj as the subscriber's object on the bus (it gets an id). */
int ubus_register_subscriber(struct ubus_context *ctx, struct ubus_subscriber *obj);

static inline int ubus_unregister_subscriber(struct ubus_context *ctx, struct ubus_subscriber *obj)
{
	return ubus_remove_object(ctx, &obj->obj);
}

int ubus_subscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);
int ubus_unsubscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);

/*
 * Sends msg (a blob_buf head) as notification type to every subscriber of
 * obj, which obj->has_subscribers tells. Subscribers get it before this
 * returns, so a timeout (how long to wait for their answers) changes nothing.
 */
int ubus_notify(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
		struct blob_attr *msg, int timeout);

const char *ubus_strerror(int error);

#endif
