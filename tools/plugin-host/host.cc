// SPDX-License-Identifier: ISC
// The process set-up, the plug-in loader and call dispatch of the host.
#include "plugin_host.h"
#include "rpc_plugin.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <poll.h>
#include <sys/wait.h>

// The operations table that plug-ins' init receives under the name they
// declare it by. Plug-ins never read it; this host offers nothing through it.
struct rpc_daemon_ops {};

namespace plugin_host {

namespace {

const rpc_daemon_ops no_operations = {};

volatile sig_atomic_t received_stop_signal = 0;

void on_stop_signal(int sig)
{
	received_stop_signal = sig;
}

// Children are reaped after each call; the handler exists so that the
// disposition is not the default and blocking calls in a plug-in see EINTR
// when a child exits, as they do under the daemon's event loop.
void on_child_exit(int) {}

void install_if_default(int sig, void (*handler)(int))
{
	struct sigaction current;
	if (sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
	    current.sa_handler != SIG_DFL)
		return;
	struct sigaction action = {};
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = 0;
	sigaction(sig, &action, nullptr);
}

// The event loop collects every exited child, its own or not, and discards
// the statuses of those it did not start.
void reap_children()
{
	while (waitpid(-1, nullptr, WNOHANG) > 0) {
	}
}

void collect_reply(ubus_request *req, int, blob_attr *msg)
{
	auto *replies = static_cast<std::vector<reply_blob> *>(req->priv);
	reply_blob copy(blob_memdup(msg));
	if (copy)
		replies->push_back(std::move(copy));
}

bool init_succeeded(const char *path, int status, std::string *error)
{
	if (status == 0)
		return true;
	*error = std::string(path) + ": init returned " + std::to_string(status);
	return false;
}

// What dlerror says after the file name that glibc ("FILE: reason") and
// musl ("Error loading shared library FILE: reason") put in front.
const char *dlopen_reason(const char *text, const std::string &file)
{
	static const char musl_prefix[] = "Error loading shared library ";
	if (strncmp(text, musl_prefix, sizeof musl_prefix - 1) == 0)
		text += sizeof musl_prefix - 1;
	if (strncmp(text, file.c_str(), file.size()) == 0 && text[file.size()] == ':')
		return text + file.size() + 1 + (text[file.size() + 1] == ' ');
	return text;
}

}  // namespace

void prepare_process()
{
	install_if_default(SIGCHLD, on_child_exit);
	install_if_default(SIGINT, on_stop_signal);
	install_if_default(SIGTERM, on_stop_signal);
	install_if_default(SIGPIPE, SIG_IGN);
}

int stop_signal()
{
	return received_stop_signal;
}

host::host()
{
	ubus_connect_ctx(&bus_.ctx, nullptr);
	bus_.ctx.connection_lost = on_connection_lost;
	bus_.diagnostics = stderr;
	INIT_LIST_HEAD(&plugin_list_);
}

host::~host()
{
	// Objects live in the plug-ins' memory: off the bus before unloading.
	ubus_shutdown(&bus_.ctx);
	// Unlinked, a record kept loaded may go into a later host's list.
	for (loaded_plugin &plugin : plugins_)
		list_del_init(&plugin.record->list);
	if (!unload_plugins_)
		return;
	for (auto plugin = plugins_.rbegin(); plugin != plugins_.rend(); ++plugin)
		dlclose(plugin->handle);
}

void host::on_connection_lost(ubus_context *ctx)
{
	fprintf(container_of(ctx, connection, ctx)->diagnostics,
		"plugin-host: bus connection lost: a reply exceeded the bus message size; "
		"the plug-ins' objects are gone\n");
}

bool host::load(const char *path, const char *record_name, std::string *error)
{
	// dlopen searches the library path for a bare file name; -p names a file.
	std::string file = strchr(path, '/') ? path : std::string("./") + path;
	void *handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
	if (!handle) {
		*error = std::string(path) + ": " + dlopen_reason(dlerror(), file);
		return false;
	}
	auto *record = static_cast<rpc_plugin *>(dlsym(handle, record_name));
	if (!record) {
		dlclose(handle);
		*error = std::string(path) + ": no " + record_name + " record";
		return false;
	}
	auto loaded = std::find_if(
		plugins_.begin(), plugins_.end(),
		[record](const loaded_plugin &plugin) { return plugin.record == record; });
	if (loaded != plugins_.end()) {
		dlclose(handle);
		return init_succeeded(path, loaded->init_status, error);
	}
	// One process holds one copy of the record: linking it here would take it
	// out of the other host's list.
	if (record->list.next && !list_empty(&record->list)) {
		dlclose(handle);
		*error = std::string(path) + ": already loaded by another host";
		return false;
	}
	list_add_tail(&record->list, &plugin_list_);
	int status = record->init(&no_operations, &bus_.ctx);
	reap_children();
	// Kept even when init fails: it may have put objects on the bus already.
	plugins_.push_back({ handle, record, status });
	return init_succeeded(path, status, error);
}

ubus_object *host::object(const char *name)
{
	list_head *link;
	list_for_each(link, &bus_.ctx.objects)
	{
		auto *object = container_of(link, ubus_object, avl.list);
		if (strcmp(object->name, name) == 0)
			return object;
	}
	return nullptr;
}

int host::dispatch(uint32_t object, const char *method, blob_attr *msg,
		   ubus_data_handler_t on_reply, void *priv)
{
	int status = ubus_invoke(&bus_.ctx, object, method, msg, on_reply, priv, 0);
	reap_children();
	return status;
}

call_result host::call(const char *path, const char *method, blob_attr *msg)
{
	call_result result = { UBUS_STATUS_OK, {} };
	uint32_t id;
	result.status = ubus_lookup_id(&bus_.ctx, path, &id);
	if (result.status == UBUS_STATUS_OK)
		result.status = dispatch(id, method, msg, collect_reply, &result.replies);
	return result;
}

void host::wait_for_events(int timeout_seconds)
{
	// Blocked from the test of the flag to the wait, which unblocks them:
	// one that arrives in between ends the wait instead of going unseen.
	sigset_t stop, previous;
	sigemptyset(&stop);
	sigaddset(&stop, SIGINT);
	sigaddset(&stop, SIGTERM);
	sigprocmask(SIG_BLOCK, &stop, &previous);
	timespec deadline;
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += timeout_seconds;
	while (!stop_signal()) {
		timespec left = {};
		if (timeout_seconds != 0) {
			timespec now;
			clock_gettime(CLOCK_MONOTONIC, &now);
			long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL +
				       (deadline.tv_nsec - now.tv_nsec);
			if (ns <= 0)
				break;
			left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
			left.tv_nsec = static_cast<long>(ns % 1000000000LL);
		}
		ppoll(nullptr, 0, timeout_seconds != 0 ? &left : nullptr, &previous);
		reap_children();
	}
	sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void host::end_subscriptions()
{
	for (std::unique_ptr<notification_printer> &printer : printers_)
		ubus_unregister_subscriber(&bus_.ctx, &printer->subscriber);
	printers_.clear();
}

command_output host::run_captured(const std::vector<std::string> &args)
{
	command_output result = { 0, {}, {} };
	char *out_text = nullptr, *err_text = nullptr;
	size_t out_len = 0, err_len = 0;
	FILE *out = open_memstream(&out_text, &out_len);
	FILE *err = open_memstream(&err_text, &err_len);
	if (out && err)
		result.exit_code = run_command(args, out, err);
	else
		result.exit_code = 1;
	if (out)
		fclose(out);
	if (err)
		fclose(err);
	result.out.assign(out_text ? out_text : "", out_len);
	result.err.assign(err_text ? err_text : "", err_len);
	free(out_text);
	free(err_text);
	return result;
}

}  // namespace plugin_host
