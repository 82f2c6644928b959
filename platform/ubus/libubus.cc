// SPDX-License-Identifier: ISC
// The in-process bus: one context is both a host's connection and the bus
// daemon that routes its calls, so a call is a direct dispatch to the handler.
// What a client sees of the bus (ids, sorted paths, signatures, statuses, the
// data attribute a handler gets, the size limits on requests, replies and
// notifications, subscribers and has_subscribers) is kept as a real bus and
// its senders show it, because plug-ins are tested against this. A
// notification reaches its subscribers before ubus_notify returns, where a
// real bus queues it: the subscriber of a session sees it between the
// replies of the call that sent it.
extern "C" {
#include <libubus.h>
}

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The largest padded blob a bus message may carry after its 8-byte header: the
// bus daemon's own limit, which no installed header declares.
constexpr size_t bus_max_msglen = 1048576;

// A reply adds a 4-byte head and an 8-byte object id to the bus message.
constexpr size_t max_reply_pad_len = bus_max_msglen - 12;

// The attribute libubus adds to a notification that is not waited for.
constexpr size_t no_reply_attr_len = 8;

// The connection's own id, which handlers see as the caller (peer).
constexpr uint32_t host_connection_id = 0x5a0f0001;

struct blob_buf_deleter {
	void operator()(blob_buf *buf) const
	{
		blob_buf_free(buf);
		delete buf;
	}
};
using blob_buf_ptr = std::unique_ptr<blob_buf, blob_buf_deleter>;

struct free_deleter {
	void operator()(void *p) const { free(p); }
};
using attr_ptr = std::unique_ptr<blob_attr, free_deleter>;

struct registered_object {
	ubus_object *obj;
	blob_buf_ptr signature;
};

using object_list = std::vector<registered_object>;

// A subscriber's interest in an object, by the object's id; serial counts
// subscriptions in the order they were made.
struct subscription {
	uint32_t target;
	ubus_subscriber *subscriber;
	uint64_t serial;
};

}  // namespace

struct ubus_registry {
	// Sorted by path, as the bus daemon keeps them.
	object_list objects;
	// Objects without a path: not listed, not found by lookups.
	std::vector<ubus_subscriber *> subscribers;
	// In the order they were made, which is the order of delivery.
	std::vector<subscription> subscriptions;
	uint64_t next_serial = 1;
	// The call whose caller waits for replies, which a reply names by the
	// request's peer (the object called) and seq. One at a time: nothing
	// served on this bus calls the bus from inside a handler.
	ubus_request *call = nullptr;
};

namespace {

// Where the object of a path is kept, or would go to keep the order.
struct path_slot {
	object_list::iterator pos;
	bool taken;
};

path_slot slot_of_path(object_list &objects, const char *name)
{
	auto pos = std::lower_bound(objects.begin(), objects.end(), name,
				    [](const registered_object &entry, const char *path) {
					    return strcmp(entry.obj->name, path) < 0;
				    });
	return { pos, pos != objects.end() && strcmp(pos->obj->name, name) == 0 };
}

bool path_matches(const char *name, const char *pattern)
{
	size_t len = strlen(pattern);
	if (len > 0 && pattern[len - 1] == '*')
		return strncmp(name, pattern, len - 1) == 0;
	return strcmp(name, pattern) == 0;
}

bool id_taken(const ubus_registry &registry, uint32_t id)
{
	return std::any_of(registry.objects.begin(), registry.objects.end(),
			   [id](const registered_object &entry) { return entry.obj->id == id; }) ||
	       std::any_of(registry.subscribers.begin(), registry.subscribers.end(),
			   [id](const ubus_subscriber *s) { return s->obj.id == id; });
}

// FNV-1a of the path: the same objects get the same ids in every run.
uint32_t object_id_for(const ubus_registry &registry, const char *name)
{
	uint32_t hash = 2166136261u;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
		hash ^= *p;
		hash *= 16777619u;
	}
	while (hash == 0 || id_taken(registry, hash))
		++hash;
	return hash;
}

// Per method of the type a table named by the method, holding each argument's
// policy type: what the bus daemon is told at registration and `list -v` shows.
// Empty when it cannot be built.
blob_buf_ptr signature_of(const ubus_object_type *type)
{
	blob_buf_ptr sig(new (std::nothrow) blob_buf {});
	if (!sig || blob_buf_init(sig.get(), 0) != 0)
		return nullptr;
	for (int m = 0; type && m < type->n_methods; ++m) {
		const ubus_method &method = type->methods[m];
		void *table = blobmsg_open_table(sig.get(), method.name);
		if (!table)
			return nullptr;
		for (int p = 0; p < method.n_policy; ++p) {
			if (method.policy[p].name &&
			    blobmsg_add_u32(sig.get(), method.policy[p].name,
					    method.policy[p].type) != 0)
				return nullptr;
		}
		blobmsg_close_table(sig.get(), table);
	}
	return sig;
}

// The non-extended data attribute a message travels in; a fresh allocation
// of exactly its size, so that a handler reading past it is caught.
attr_ptr data_attr(const void *payload, size_t len)
{
	attr_ptr attr(static_cast<blob_attr *>(malloc(sizeof(blob_attr) + len)));
	if (!attr)
		return attr;
	uint32_t id_len = cpu_to_be32((uint32_t) UBUS_ATTR_DATA << BLOB_ATTR_ID_SHIFT |
				      (uint32_t) (sizeof(blob_attr) + len));
	memcpy(attr.get(), &id_len, sizeof(id_len));
	if (len)
		memcpy(blob_data(attr.get()), payload, len);
	return attr;
}

// The padded length of the invoke message a sender builds: a 4-byte head, the
// object id as an INT32 attribute, the method name as a STRING attribute and
// the request as a data attribute.
size_t invoke_message_pad_len(const char *method, const blob_attr *msg)
{
	size_t len = sizeof(blob_attr) + BLOBMSG_PADDING(sizeof(blob_attr) + sizeof(uint32_t)) +
		     BLOBMSG_PADDING(sizeof(blob_attr) + strlen(method) + 1);
	if (msg)
		len += BLOBMSG_PADDING(sizeof(blob_attr) + blob_len(msg));
	return len;
}

// A string attribute of the bus's own: a head, the text and its NUL, padded.
size_t string_attr_len(size_t text_len)
{
	return BLOBMSG_PADDING(sizeof(blob_attr) + text_len + 1);
}

// The name's length, or when the user database has none, the id's digits.
size_t name_len(const char *name, unsigned long id)
{
	return name ? strlen(name) : (size_t) snprintf(nullptr, 0, "%lu", id);
}

// What the bus daemon adds to each copy of a message it delivers: the
// sender's user and group names as attributes (24 bytes for root and root).
// The same for every message of this process, so found once.
size_t sender_attributes_len()
{
	static const size_t len = [] {
		const passwd *user = getpwuid(geteuid());
		const group *primary = getgrgid(getegid());
		return string_attr_len(name_len(user ? user->pw_name : nullptr, geteuid())) +
		       string_attr_len(name_len(primary ? primary->gr_name : nullptr, getegid()));
	}();
	return len;
}

// What the object of id gets for a message from this connection: no
// descriptors come with it.
ubus_request_data request_to(const ubus_context *ctx, uint32_t id, uint16_t seq)
{
	ubus_request_data req = {};
	req.object = id;
	req.peer = ctx->local_id;
	req.seq = seq;
	req.fd = -1;
	req.req_fd = -1;
	return req;
}

ubus_object *registered_object_by_id(const ubus_context *ctx, uint32_t id)
{
	for (const registered_object &entry : ctx->registry->objects) {
		if (entry.obj->id == id)
			return entry.obj;
	}
	return nullptr;
}

const ubus_method *method_by_name(const ubus_object *obj, const char *name)
{
	for (int m = 0; m < obj->n_methods; ++m) {
		if (strcmp(obj->methods[m].name, name) == 0)
			return &obj->methods[m];
	}
	return nullptr;
}

bool is_registered(const ubus_registry &registry, const ubus_subscriber *s)
{
	return std::find(registry.subscribers.begin(), registry.subscribers.end(), s) !=
	       registry.subscribers.end();
}

std::vector<subscription>::iterator find_subscription(ubus_registry &registry, uint32_t target,
						      const ubus_subscriber *s)
{
	return std::find_if(registry.subscriptions.begin(), registry.subscriptions.end(),
			    [target, s](const subscription &entry) {
				    return entry.target == target && entry.subscriber == s;
			    });
}

// What the bus daemon tells an object's owner when its first subscriber
// comes or its last one goes.
void update_has_subscribers(ubus_context *ctx, uint32_t target)
{
	ubus_object *obj = registered_object_by_id(ctx, target);
	if (!obj)
		return;
	const std::vector<subscription> &all = ctx->registry->subscriptions;
	bool subscribed = std::any_of(all.begin(), all.end(), [target](const subscription &entry) {
		return entry.target == target;
	});
	obj->has_subscribers = subscribed;
}

// Removes the subscriptions of s and brings the flags of their targets up
// to date.
void drop_subscriptions_of(ubus_context *ctx, const ubus_subscriber *s)
{
	std::vector<subscription> &all = ctx->registry->subscriptions;
	std::vector<uint32_t> targets;
	for (const subscription &entry : all) {
		if (entry.subscriber == s)
			targets.push_back(entry.target);
	}
	all.erase(std::remove_if(all.begin(), all.end(),
				 [s](const subscription &entry) { return entry.subscriber == s; }),
		  all.end());
	for (uint32_t target : targets)
		update_has_subscribers(ctx, target);
}

void unlink_objects(ubus_context *ctx)
{
	ubus_registry *registry = ctx->registry;
	// Subscribers and subscribed objects go together: nobody is told.
	registry->subscriptions.clear();
	for (registered_object &entry : registry->objects)
		entry.obj->has_subscribers = false;
	registry->subscribers.clear();
	registry->objects.clear();
	while (!list_empty(&ctx->objects))
		list_del_init(ctx->objects.next);
}

// The bus daemon drops a connection that sent an oversized message: every
// object of it vanishes from the bus.
void drop_connection(ubus_context *ctx)
{
	ctx->connection_lost_flag = true;
	unlink_objects(ctx);
}

// The owner learns of the loss from its event loop, never inside a handler:
// only once no call is in flight.
void report_loss_outside_calls(ubus_context *ctx)
{
	if (!ctx->registry->call && ctx->connection_lost)
		ctx->connection_lost(ctx);
}

}  // namespace

int ubus_connect_ctx(struct ubus_context *ctx, const char *)
{
	*ctx = ubus_context {};
	INIT_LIST_HEAD(&ctx->objects);
	ctx->local_id = host_connection_id;
	ctx->registry = new (std::nothrow) ubus_registry;
	return ctx->registry ? 0 : -1;
}

void ubus_shutdown(struct ubus_context *ctx)
{
	if (!ctx->registry)
		return;
	unlink_objects(ctx);
	delete ctx->registry;
	ctx->registry = nullptr;
}

struct ubus_context *ubus_connect(const char *path)
{
	ubus_context *ctx = new (std::nothrow) ubus_context;
	if (ctx && ubus_connect_ctx(ctx, path) != 0) {
		delete ctx;
		return nullptr;
	}
	return ctx;
}

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj)
{
	if (ctx->connection_lost_flag)
		return UBUS_STATUS_CONNECTION_FAILED;
	if (!obj->name)
		return UBUS_STATUS_INVALID_ARGUMENT;
	// The owner would wait in vain to hear of its subscribers: this bus
	// tells nobody, and has_subscribers alone follows them.
	if (obj->subscribe_cb)
		return UBUS_STATUS_NOT_SUPPORTED;
	path_slot slot = slot_of_path(ctx->registry->objects, obj->name);
	if (slot.taken)
		return UBUS_STATUS_INVALID_ARGUMENT;
	blob_buf_ptr signature = signature_of(obj->type);
	if (!signature)
		return UBUS_STATUS_NO_MEMORY;
	obj->id = object_id_for(*ctx->registry, obj->name);
	// Without exceptions a failed insert ends the process: it has no outcome to report.
	ctx->registry->objects.insert(slot.pos, registered_object { obj, std::move(signature) });
	list_add_tail(&obj->avl.list, &ctx->objects);
	return UBUS_STATUS_OK;
}

int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj)
{
	if (ctx->connection_lost_flag)
		return UBUS_STATUS_CONNECTION_FAILED;
	ubus_registry *registry = ctx->registry;
	auto subscriber = std::find_if(registry->subscribers.begin(), registry->subscribers.end(),
				       [obj](const ubus_subscriber *s) { return &s->obj == obj; });
	// Only a subscriber leaves on its own: an object with a path stays until
	// its connection ends, as the plug-ins' objects do in the host daemon.
	if (subscriber == registry->subscribers.end())
		return UBUS_STATUS_NOT_SUPPORTED;
	const ubus_subscriber *s = *subscriber;
	registry->subscribers.erase(subscriber);
	drop_subscriptions_of(ctx, s);
	obj->id = 0;
	return UBUS_STATUS_OK;
}

// The matches are taken first, as a bus reply holds them: an object that a
// callback registers is not reported, nor does it shift the others.
int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv)
{
	const object_list &objects = ctx->registry->objects;
	std::unique_ptr<ubus_object_data[]> matches(new (std::nothrow)
							    ubus_object_data[objects.size()]);
	if (!matches)
		return UBUS_STATUS_NO_MEMORY;
	size_t found = 0;
	for (const registered_object &entry : objects) {
		const ubus_object *obj = entry.obj;
		if (!path || path_matches(obj->name, path))
			matches[found++] = { obj->id, obj->type ? obj->type->id : 0, obj->name,
					     entry.signature->head };
	}
	for (size_t i = 0; i < found; ++i)
		cb(ctx, &matches[i], priv);
	return path && !found ? UBUS_STATUS_NOT_FOUND : UBUS_STATUS_OK;
}

int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id)
{
	path_slot slot = slot_of_path(ctx->registry->objects, path);
	if (!slot.taken)
		return UBUS_STATUS_NOT_FOUND;
	*id = slot.pos->obj->id;
	return UBUS_STATUS_OK;
}

int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj_id, const char *method,
		   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int, int)
{
	// The sender refuses what the bus would not carry, before sending anything.
	if (invoke_message_pad_len(method, msg) > bus_max_msglen)
		return UBUS_STATUS_INVALID_ARGUMENT;
	ubus_registry *registry = ctx->registry;
	if (registry->call)
		return UBUS_STATUS_NOT_SUPPORTED;
	ubus_object *obj = registered_object_by_id(ctx, obj_id);
	if (!obj)
		return UBUS_STATUS_NOT_FOUND;
	const ubus_method *handler = method_by_name(obj, method);
	if (!handler)
		return UBUS_STATUS_METHOD_NOT_FOUND;
	attr_ptr data = data_attr(msg ? blob_data(msg) : nullptr, msg ? blob_len(msg) : 0);
	if (!data)
		return UBUS_STATUS_NO_MEMORY;

	ubus_request request = { ctx, obj_id, ++ctx->request_seq, 0, cb, priv };
	ubus_request_data req = request_to(ctx, obj_id, request.seq);

	registry->call = &request;
	int status = handler->handler(ctx, obj, &req, method, data.get());
	registry->call = nullptr;

	// The caller never hears back from a connection the bus dropped.
	if (ctx->connection_lost_flag) {
		status = UBUS_STATUS_NO_DATA;
		report_loss_outside_calls(ctx);
	}
	return status;
}

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg)
{
	if (ctx->connection_lost_flag)
		return UBUS_STATUS_NO_DATA;
	if (blob_pad_len(msg) > max_reply_pad_len) {
		drop_connection(ctx);
		report_loss_outside_calls(ctx);
		return UBUS_STATUS_NO_DATA;
	}
	ubus_request *call = ctx->registry->call;
	// Nobody waits for it any more: the bus discards it.
	if (!call || call->peer != req->object || call->seq != req->seq || !call->data_cb)
		return UBUS_STATUS_OK;
	attr_ptr data = data_attr(blob_data(msg), blob_len(msg));
	if (!data)
		return UBUS_STATUS_NO_DATA;
	call->data_cb(call, UBUS_MSG_DATA, data.get());
	return UBUS_STATUS_OK;
}

int ubus_register_subscriber(struct ubus_context *ctx, struct ubus_subscriber *s)
{
	if (ctx->connection_lost_flag)
		return UBUS_STATUS_CONNECTION_FAILED;
	if (s->new_obj_cb)
		return UBUS_STATUS_NOT_SUPPORTED;
	ubus_registry *registry = ctx->registry;
	if (is_registered(*registry, s))
		return UBUS_STATUS_INVALID_ARGUMENT;
	// An id like a path's: the same in every run.
	s->obj.id = object_id_for(*registry, "");
	registry->subscribers.push_back(s);
	return UBUS_STATUS_OK;
}

int ubus_subscribe(struct ubus_context *ctx, struct ubus_subscriber *s, uint32_t id)
{
	if (ctx->connection_lost_flag)
		return UBUS_STATUS_CONNECTION_FAILED;
	ubus_registry *registry = ctx->registry;
	if (!is_registered(*registry, s) || !registered_object_by_id(ctx, id))
		return UBUS_STATUS_NOT_FOUND;
	// Subscribing again changes nothing: one subscriber, one copy.
	if (find_subscription(*registry, id, s) != registry->subscriptions.end())
		return UBUS_STATUS_OK;
	registry->subscriptions.push_back({ id, s, registry->next_serial++ });
	update_has_subscribers(ctx, id);
	return UBUS_STATUS_OK;
}

int ubus_unsubscribe(struct ubus_context *ctx, struct ubus_subscriber *s, uint32_t id)
{
	if (ctx->connection_lost_flag)
		return UBUS_STATUS_CONNECTION_FAILED;
	ubus_registry *registry = ctx->registry;
	auto entry = find_subscription(*registry, id, s);
	if (entry == registry->subscriptions.end())
		return UBUS_STATUS_NOT_FOUND;
	registry->subscriptions.erase(entry);
	update_has_subscribers(ctx, id);
	return UBUS_STATUS_OK;
}

int ubus_notify(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
		struct blob_attr *msg, int timeout)
{
	if (ctx->connection_lost_flag)
		return UBUS_STATUS_CONNECTION_FAILED;
	if (registered_object_by_id(ctx, obj->id) != obj)
		return UBUS_STATUS_NOT_FOUND;
	// A notification has the invoke message's shape, its type in the
	// method's place.
	size_t len = invoke_message_pad_len(type, msg);
	if (timeout < 0) {
		// Not waited for, it gets a no-reply attribute. Past the limit then,
		// the sender's libubus fails it and, on that failure path, aborts a
		// request it never set up: the host dies of SIGSEGV.
		len += no_reply_attr_len;
		if (len > bus_max_msglen) {
			fprintf(stderr,
				"libubus stand-in: ubus_notify of %zu bytes with its no-reply attribute, over the bus's %zu: the real libubus crashes here\n",
				len, bus_max_msglen);
			abort();
		}
	} else if (len > bus_max_msglen) {
		// The bus daemon drops a sender that exceeds the limit.
		drop_connection(ctx);
		report_loss_outside_calls(ctx);
		return UBUS_STATUS_NO_DATA;
	}
	// The bus daemon adds the sender's user and group to each subscriber's
	// copy; one past the limit never arrives, and the subscriber waits on.
	if (len + sender_attributes_len() > bus_max_msglen)
		return UBUS_STATUS_OK;
	// A subscriber's callback may subscribe or leave: the recipients are
	// those subscribed when the notification was sent and still subscribed
	// at their turn, found afresh each time by their serials.
	const std::vector<subscription> &subscriptions = ctx->registry->subscriptions;
	const uint64_t sent = ctx->registry->next_serial;
	uint64_t told = 0;
	// One copy for them all, made before anyone is told: from then on the
	// sender's buffer is its own again, as once a real bus queued the message.
	attr_ptr data;
	for (;;) {
		auto next = std::find_if(subscriptions.begin(), subscriptions.end(),
					 [obj, told, sent](const subscription &entry) {
						 return entry.target == obj->id &&
							entry.serial > told && entry.serial < sent;
					 });
		if (next == subscriptions.end())
			break;
		told = next->serial;
		ubus_subscriber *s = next->subscriber;
		if (!s->cb)
			continue;
		if (!data)
			data = data_attr(blob_data(msg), blob_len(msg));
		if (!data)
			return UBUS_STATUS_NO_MEMORY;
		ubus_request_data req = request_to(ctx, s->obj.id, ++ctx->request_seq);
		s->cb(ctx, &s->obj, &req, type, data.get());
		if (ctx->connection_lost_flag)
			break;
	}
	return UBUS_STATUS_OK;
}

const char *ubus_strerror(int error)
{
	// Indexed by status.
	static const char *const texts[] = {
		"Success",
		"Invalid command",
		"Invalid argument",
		"Method not found",
		"Not found",
		"No response",
		"Permission denied",
		"Request timed out",
		"Operation not supported",
		"Unknown error",
		"Connection failed",
		"Out of memory",
		"Parsing message data failed",
		"System error",
	};
	static_assert(ARRAY_SIZE(texts) == __UBUS_STATUS_LAST, "a text per status");
	static char unknown[32];

	if (error >= 0 && error < (int) ARRAY_SIZE(texts))
		return texts[error];
	snprintf(unknown, sizeof(unknown), "Unknown error: %d", error);
	return unknown;
}
