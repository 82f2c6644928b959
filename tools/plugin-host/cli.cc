// SPDX-License-Identifier: ISC
// The ubus CLI's command line over the in-process bus: the same options,
// output, error texts and exit codes, so integrators' scripts carry over.
#include "plugin_host.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <cerrno>
#include <climits>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

namespace plugin_host {

const char usage_text[] =
	"Usage: plugin-host [<options>] <command> [arguments...]\n"
	"Options:\n"
	" -p <plugin>:\t\tLoad a plug-in (can be used more than once)\n"
	" -r <record>:\t\tFind plug-ins by this record (default rpc_shared_plugin)\n"
	" -s <socket>:\t\tAccepted and ignored: the bus is in-process\n"
	" -t <timeout>:\t\tHow long subscribe waits (calls run to completion)\n"
	" -S:\t\t\tUse simplified output (for scripts)\n"
	" -v:\t\t\tMore verbose output\n"
	"\n"
	"Commands:\n"
	" - list [<path>]\t\t\tList objects\n"
	" - call <path> <method> [<message>]\tCall an object method\n"
	" - subscribe <path> [<path>...]\tSubscribe to object(s) notifications\n"
	" - script [-x] [-e] [<file>]\t\tRun list, call and subscribe commands,\n"
	"\t\t\t\t\tone a line, from a file or standard input\n"
	"\t\t\t\t\t-x: print each command on standard error\n"
	"\t\t\t\t\t    before it runs\n"
	"\t\t\t\t\t-e: stop at the first command that fails,\n"
	"\t\t\t\t\t    with its exit code\n"
	"\t\t\t\t\tEach line takes -S, -v and -r from the\n"
	"\t\t\t\t\tcommand line that runs the script\n"
	"\n";

namespace {

// What a command returns to have the usage text printed.
constexpr int usage_error = -2;

// A whole number of seconds, 0 or more: the CLI's atoi would read "1s" as 1
// and "abc" as 0, which makes subscribe wait without end.
bool parse_seconds(const char *text, int *seconds)
{
	char *end;
	errno = 0;
	long value = strtol(text, &end, 10);
	if (end == text || *end != '\0' || errno != 0 || value < 0 || value > INT_MAX)
		return false;
	*seconds = static_cast<int>(value);
	return true;
}

struct cli_state {
	host &bus;
	FILE *out;
	FILE *err;
	bool simple;
	bool verbose;
};

// A signature holds each argument's policy type as an INT32; the CLI names
// only five of them.
const char *signature_type_name(void *, blob_attr *attr)
{
	if (blob_id(attr) != BLOBMSG_TYPE_INT32)
		return nullptr;
	switch (blobmsg_get_u32(attr)) {
	case BLOBMSG_TYPE_INT32:
		return "\"Integer\"";
	case BLOBMSG_TYPE_STRING:
		return "\"String\"";
	case BLOBMSG_TYPE_BOOL:
		return "\"Boolean\"";
	case BLOBMSG_TYPE_ARRAY:
		return "\"Array\"";
	case BLOBMSG_TYPE_TABLE:
		return "\"Table\"";
	default:
		return "\"(unknown)\"";
	}
}

void print_object(ubus_context *, ubus_object_data *obj, void *priv)
{
	auto *cli = static_cast<cli_state *>(priv);
	if (!cli->verbose) {
		fprintf(cli->out, "%s\n", obj->path);
		return;
	}
	fprintf(cli->out, "'%s' @%08x\n", obj->path, obj->id);
	blob_attr *method;
	size_t rem;
	blob_for_each_attr(method, obj->signature, rem)
	{
		malloced<char> text(blobmsg_format_json_with_cb(method, false, signature_type_name,
								nullptr, -1));
		fprintf(cli->out, "\t%s\n", text ? text.get() : "");
	}
}

int list_objects(cli_state &cli, int argc, char **argv)
{
	if (argc > 1)
		return usage_error;
	return ubus_lookup(cli.bus.context(), argc ? argv[0] : nullptr, print_object, &cli);
}

void print_reply(ubus_request *req, int, blob_attr *msg)
{
	auto *cli = static_cast<cli_state *>(req->priv);
	malloced<char> text(blobmsg_format_json_indent(msg, true, cli->simple ? -1 : 0));
	if (!text)
		return;
	fprintf(cli->out, "%s\n", text.get());
	fflush(cli->out);
}

// Facing a terminal the CLI leaves the text to its caller; in a script it
// names the whole command and negates the status (exit code 256 - status),
// and a status of 2 thereby also prints the usage text.
int call_failed(const cli_state &cli, const char *path, const char *method, const char *msg,
		int status)
{
	if (cli.simple || isatty(fileno(cli.err)))
		return status;
	fprintf(cli.err, "Command failed: ubus call %s %s%s%s (%s)\n", path, method, msg ? " " : "",
		msg ? msg : "", ubus_strerror(status));
	return -status;
}

int call_method(cli_state &cli, int argc, char **argv)
{
	if (argc < 2 || argc > 3)
		return usage_error;
	const char *path = argv[0];
	const char *method = argv[1];
	const char *msg = argc == 3 ? argv[2] : nullptr;

	blob_buffer message;
	blob_buf_init(message.get(), 0);
	if (msg && !blobmsg_add_json_from_string(message.get(), msg))
		return call_failed(cli, path, method, msg, UBUS_STATUS_PARSE_ERROR);
	uint32_t id;
	int status = ubus_lookup_id(cli.bus.context(), path, &id);
	if (status != UBUS_STATUS_OK)
		return status;
	status = cli.bus.dispatch(id, method, message.head(), print_reply, &cli);
	return status != UBUS_STATUS_OK ? call_failed(cli, path, method, msg, status) : 0;
}

// As the CLI prints a notification, flushed at once so that it lands
// between the replies of the calls around it.
int print_notification(ubus_context *, ubus_object *obj, ubus_request_data *, const char *type,
		       blob_attr *msg)
{
	ubus_subscriber *subscriber = container_of(obj, ubus_subscriber, obj);
	FILE *out = container_of(subscriber, notification_printer, subscriber)->out;
	malloced<char> text(blobmsg_format_json(msg, true));
	if (!text)
		return 0;
	fprintf(out, "{ \"%s\": %s }\n", type, text.get());
	fflush(out);
	return 0;
}

}  // namespace

int host::subscribe(const std::vector<const char *> &paths, FILE *out, FILE *err, bool simple,
		    bool in_script, int timeout_seconds)
{
	if (paths.empty()) {
		fputs("You need to specify an object to subscribe to\n", err);
		return -1;
	}
	auto refuse = [err, simple](const char *path, int status) {
		if (!simple)
			fprintf(err, "Error while registering for event '%s': %s\n", path,
				ubus_strerror(status));
		return -1;
	};
	// Looked up before registering: here the plug-ins' connection is the
	// CLI's too, and once the bus dropped it a CLI of its own would still
	// register, then find no object.
	std::vector<uint32_t> ids;
	for (const char *path : paths) {
		uint32_t id;
		int status = ubus_lookup_id(&bus_.ctx, path, &id);
		if (status != UBUS_STATUS_OK)
			return refuse(path, status);
		ids.push_back(id);
	}
	auto printer = std::make_unique<notification_printer>();
	printer->subscriber.cb = print_notification;
	printer->out = out;
	int status = ubus_register_subscriber(&bus_.ctx, &printer->subscriber);
	if (status != UBUS_STATUS_OK)
		return refuse(paths[0], status);
	for (size_t i = 0; i < ids.size(); ++i) {
		status = ubus_subscribe(&bus_.ctx, &printer->subscriber, ids[i]);
		if (status != UBUS_STATUS_OK) {
			ubus_unregister_subscriber(&bus_.ctx, &printer->subscriber);
			return refuse(paths[i], status);
		}
	}
	printers_.push_back(std::move(printer));
	// A script goes on to its next line; the notifications print as they come.
	if (!in_script)
		wait_for_events(timeout_seconds);
	return 0;
}

int host::run_command(const std::vector<std::string> &args, FILE *out, FILE *err)
{
	int exit_code = run_cli(args, out, err, nullptr);
	// Subscribers print to out, which is the caller's again from here on.
	end_subscriptions();
	return exit_code;
}

int host::run_cli(const std::vector<std::string> &args, FILE *out, FILE *err,
		  const script_options *running)
{
	const bool in_script = running != nullptr;
	// getopt may permute its vector and points into the words: private copies.
	std::vector<std::string> words = args;
	std::vector<char *> argv;
	char program[] = "plugin-host";
	argv.push_back(program);
	for (std::string &word : words)
		argv.push_back(&word[0]);
	argv.push_back(nullptr);
	int argc = static_cast<int>(words.size()) + 1;

	cli_state cli = { *this, out, err, in_script && running->simple,
			  in_script && running->verbose };
	script_options script = { false, false, false, false, nullptr };
	int timeout_seconds = 0;
	std::vector<const char *> plugins;
	const char *record = in_script ? running->record : default_record;
	// Options may follow the command's words (`list -v demo`), which glibc's
	// getopt allows by permuting and musl's does not: a leading "-" makes
	// both hand back each word in turn, as the option 1.
	std::vector<char *> rest;
	// 0 makes getopt start afresh on every line of a script.
	optind = 0;
	opterr = 0;
	int opt;
	while ((opt = getopt(argc, argv.data(), "-:p:r:vSs:t:xe")) != -1) {
		switch (opt) {
		case 1:
			rest.push_back(optarg);
			break;
		case 'x':
			script.trace = true;
			break;
		case 'e':
			script.stop_on_failure = true;
			break;
		case 'p':
			plugins.push_back(optarg);
			break;
		case 'r':
			record = optarg;
			break;
		case 'v':
			cli.verbose = true;
			break;
		case 'S':
			cli.simple = true;
			break;
		case 't':
			if (!parse_seconds(optarg, &timeout_seconds)) {
				fprintf(err, "plugin-host: invalid timeout -- '%s'\n", optarg);
				fputs(usage_text, err);
				return 1;
			}
			break;
		case 's':
			break;
		case ':':
			fprintf(err, "plugin-host: option requires an argument -- '%c'\n", optopt);
			fputs(usage_text, err);
			return 1;
		default:
			fprintf(err, "plugin-host: invalid option -- '%c'\n", optopt);
			fputs(usage_text, err);
			return 1;
		}
	}
	// Words after "--", or after a lone "-" where musl's getopt stops.
	rest.insert(rest.end(), argv.begin() + optind, argv.begin() + argc);
	const int rest_argc = static_cast<int>(rest.size());

	FILE *outer_diagnostics = bus_.diagnostics;
	bus_.diagnostics = err;
	struct restore_diagnostics {
		connection &bus;
		FILE *stream;
		~restore_diagnostics() { bus.diagnostics = stream; }
	} restore = { bus_, outer_diagnostics };

	for (const char *path : plugins) {
		std::string error;
		if (!load(path, record, &error)) {
			fprintf(err, "plugin-host: %s\n", error.c_str());
			return 1;
		}
	}
	if (rest_argc < 1) {
		fputs(usage_text, err);
		return 1;
	}

	const char *command = rest[0];
	if (strcmp(command, "script") == 0 && !in_script && rest_argc <= 2) {
		script.simple = cli.simple;
		script.verbose = cli.verbose;
		script.record = record;
		return run_script(rest_argc == 2 ? rest[1] : nullptr, script, out, err);
	}
	int ret = usage_error;
	// -x and -e belong to script alone.
	if (!script.trace && !script.stop_on_failure) {
		if (strcmp(command, "list") == 0)
			ret = list_objects(cli, rest_argc - 1, rest.data() + 1);
		else if (strcmp(command, "call") == 0)
			ret = call_method(cli, rest_argc - 1, rest.data() + 1);
		else if (strcmp(command, "subscribe") == 0)
			ret = subscribe(std::vector<const char *>(rest.begin() + 1, rest.end()),
					out, err, cli.simple, in_script, timeout_seconds);
	}

	if (ret > 0 && !cli.simple)
		fprintf(err, "Command failed: %s\n", ubus_strerror(ret));
	else if (ret == usage_error)
		fputs(usage_text, err);
	return ret & 0xff;
}

}  // namespace plugin_host
