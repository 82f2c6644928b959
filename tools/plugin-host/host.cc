// The process set-up, the plug-in loader and call dispatch of the host.
#include "plugin_host.h"

#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <sys/wait.h>

namespace plugin_host {

namespace {

// The record a plug-in exports as rpc_shared_plugin.
struct plugin_record {
	list_head list;
	int (*init)(const rpc_daemon_ops *ops, ubus_context *ctx);
};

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
	size_t len = blob_pad_len(msg);
	reply_blob copy(static_cast<blob_attr *>(malloc(len)));
	if (!copy)
		return;
	memcpy(copy.get(), msg, len);
	replies->push_back(std::move(copy));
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
	INIT_LIST_HEAD(&plugins_);
}

host::~host()
{
	// Objects live in the plug-ins' memory: off the bus before unloading.
	ubus_shutdown(&bus_.ctx);
	while (!list_empty(&plugins_))
		list_del_init(plugins_.next);
	if (!unload_plugins_)
		return;
	for (auto handle = handles_.rbegin(); handle != handles_.rend(); ++handle)
		dlclose(*handle);
}

void host::on_connection_lost(ubus_context *ctx)
{
	fprintf(container_of(ctx, connection, ctx)->diagnostics,
		"plugin-host: bus connection lost: a reply exceeded the bus message size; "
		"the plug-ins' objects are gone\n");
}

bool host::load(const char *path, std::string *error)
{
	// dlopen searches the library path for a bare file name; -p names a file.
	std::string file = strchr(path, '/') ? path : std::string("./") + path;
	void *handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
	if (!handle) {
		const char *reason = dlerror();
		// dlerror often starts with the file name already.
		if (strncmp(reason, file.c_str(), file.size()) == 0 && reason[file.size()] == ':')
			reason += file.size() + 1 + (reason[file.size() + 1] == ' ');
		*error = std::string(path) + ": " + reason;
		return false;
	}
	auto *record = static_cast<plugin_record *>(dlsym(handle, "rpc_shared_plugin"));
	if (!record) {
		dlclose(handle);
		*error = std::string(path) + ": no rpc_shared_plugin record";
		return false;
	}
	for (list_head *p = plugins_.next; p != &plugins_; p = p->next) {
		if (p == &record->list) {
			dlclose(handle);
			return true;
		}
	}
	// Kept even when init fails: it may have put objects on the bus already.
	handles_.push_back(handle);
	list_add_tail(&record->list, &plugins_);
	int rc = record->init(&ops_, &bus_.ctx);
	reap_children();
	if (rc != 0) {
		*error = std::string(path) + ": init returned " + std::to_string(rc);
		return false;
	}
	return true;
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
	call_result result = {UBUS_STATUS_OK, {}};
	uint32_t id;
	result.status = ubus_lookup_id(&bus_.ctx, path, &id);
	if (result.status == UBUS_STATUS_OK)
		result.status = dispatch(id, method, msg, collect_reply, &result.replies);
	return result;
}

command_output host::run_captured(const std::vector<std::string> &args)
{
	command_output result = {0, {}, {}};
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
