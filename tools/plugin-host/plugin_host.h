// SPDX-License-Identifier: ISC
// A development host for bus plug-ins: it loads them as the host daemon does,
// puts the process in the state the daemon's event loop leaves it in, and
// drives their objects through the ubus CLI's command line over the
// in-process bus. Tests use it in-process through this interface.
#ifndef PLUGIN_HOST_H
#define PLUGIN_HOST_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubus.h>
}

#include "owners.h"

// A plug-in's record, as rpc_plugin.h declares it.
struct rpc_plugin;

namespace plugin_host {

// The record the device's host daemon looks a plug-in up by; the platform's
// stock host daemon looks up rpc_plugin instead.
constexpr char default_record[] = "rpc_shared_plugin";

// Installs what the daemon's event loop installs: handlers without
// SA_RESTART for SIGCHLD, SIGINT and SIGTERM, and SIGPIPE ignored, each only
// where the disposition is the default (an inherited SIG_IGN stays).
void prepare_process();

// SIGINT or SIGTERM once one arrived after prepare_process(), else 0.
int stop_signal();

// A reply as the caller received it: a non-extended data attribute whose
// payload is the reply's attributes (blobmsg_parse(blob_data, blob_len), or
// blobmsg_format_json(reply, true)).
using reply_blob = malloced<blob_attr>;

struct call_result {
	int status;
	std::vector<reply_blob> replies;
};

struct command_output {
	int exit_code;
	std::string out;
	std::string err;
};

// What a subscribe command puts on the bus: a subscriber that prints each
// notification on out as the ubus CLI does, { "TYPE": JSON } on one line.
struct notification_printer {
	ubus_subscriber subscriber;
	FILE *out;
};

// One bus with its connection, the plug-ins loaded onto it and their objects.
class host {
public:
	host();
	~host();
	host(const host &) = delete;
	host &operator=(const host &) = delete;

	// False only when the bus could not be set up (out of memory).
	bool connected() const { return bus_.ctx.registry != nullptr; }
	ubus_context *context() { return &bus_.ctx; }

	// dlopen(RTLD_LAZY | RTLD_LOCAL), find the plug-in record by its name
	// (record), link it into the plug-in list, run its init. On failure
	// *error is one line naming the file and the reason. Loading a file this
	// host loaded before gives the first load's outcome again; one that
	// another host holds is refused.
	bool load(const char *path, const char *record, std::string *error);

	// The same for a record named as the device's host daemon names it.
	bool load(const char *path, std::string *error)
	{
		return load(path, default_record, error);
	}

	// The object named name on this bus, or nullptr.
	ubus_object *object(const char *name);

	// Calls method of the object at path with msg (a blob_buf head, or NULL
	// for no message): the handler's status, or the bus's, and every reply.
	call_result call(const char *path, const char *method, blob_attr *msg);

	// ubus_invoke, then reaps exited children as the event loop would.
	int dispatch(uint32_t object, const char *method, blob_attr *msg,
		     ubus_data_handler_t on_reply, void *priv);

	// One command line of the CLI without the program name, e.g.
	// {"-S", "call", "demo", "args", "{\"a\":1}"}: prints as the ubus CLI
	// does (replies to out, failures to err, the error form chosen by
	// whether err is a terminal) and returns the exit code (0..255).
	// A subscribe command's subscribers last as long as the command: in a
	// script, for the lines that follow; alone, while it waits for
	// notifications (-t SECONDS, else until SIGINT or SIGTERM).
	int run_command(const std::vector<std::string> &args, FILE *out, FILE *err);

	// run_command with both streams captured (never a terminal).
	command_output run_captured(const std::vector<std::string> &args);

	// As the host daemon does, leave the plug-ins loaded when this host
	// ends, so what they hold stays reachable until the process exits. By
	// default they are unloaded, and a later host loads them afresh.
	void keep_plugins_loaded() { unload_plugins_ = false; }

private:
	static void on_connection_lost(ubus_context *ctx);
	// script -x and -e, as sh's, and the options of the command line that
	// started the script, which each of its lines starts from.
	struct script_options {
		// Each command on err, as written, before it runs.
		bool trace;
		// The first command that fails ends the script with its code.
		bool stop_on_failure;
		// -S, -v and -r.
		bool simple;
		bool verbose;
		const char *record;
	};

	// running: the options of the script whose line this is, nullptr
	// outside a script.
	int run_cli(const std::vector<std::string> &args, FILE *out, FILE *err,
		    const script_options *running);
	int subscribe(const std::vector<const char *> &paths, FILE *out, FILE *err, bool simple,
		      bool in_script, int timeout_seconds);
	// As the CLI's event loop runs: until timeout_seconds pass (0: no end)
	// or a stop signal arrives, reaping exited children.
	void wait_for_events(int timeout_seconds);
	// Takes this host's subscribers off the bus.
	void end_subscriptions();
	int run_script(const char *path, script_options options, FILE *out, FILE *err);

	struct connection {
		ubus_context ctx;
		// Where a lost connection is reported: the running command's err.
		FILE *diagnostics;
	};

	struct loaded_plugin {
		void *handle;
		struct rpc_plugin *record;
		int init_status;
	};

	connection bus_;
	// The records, linked through their own list heads as the daemon links
	// them.
	list_head plugin_list_;
	std::vector<loaded_plugin> plugins_;
	std::vector<std::unique_ptr<notification_printer>> printers_;
	bool unload_plugins_ = true;
};

// Splits a script line into words as sh does, without expansions: single
// quotes literal; double quotes where a backslash escapes $ ` " and itself;
// a backslash outside quotes escaping any character; a # that starts a word
// starting a comment. False for an unterminated quote or a trailing backslash.
// *written, when given, gets the words as the line has them, quotes and
// escapes kept, one space apart: the command as a trace shows it.
bool split_shell_words(const std::string &line, std::vector<std::string> *words,
		       std::string *written = nullptr);

// The usage text this host prints where the ubus CLI prints its own.
extern const char usage_text[];

}  // namespace plugin_host

#endif
