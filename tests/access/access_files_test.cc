// SPDX-License-Identifier: ISC
// The access files in acl/ against the plug-in as the development host loads
// it: each has the shape its daemon reads, and together they grant exactly
// the methods of the objects the plug-in registers, taken from `list -v`, so
// that a method added to or removed from the method table fails here until
// the files follow.
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "owners.h"
#include "plugin_host.h"

namespace {

// The objects on the bus: name to method names.
using bus_objects = std::map<std::string, std::set<std::string>>;
// Methods as "object.method".
using method_set = std::set<std::string>;
using faults = std::vector<std::string>;

// The account that the plug-in's child runs as, whose crontab starts the
// update program.
constexpr char service_account[] = "zov_fota";
constexpr char access_group[] = "zov-fota";
// All that a login holding the group under "read" only may call: what
// changes nothing.
const method_set read_only = { "zov_fota.get_info", "zov_fota.get_process" };

// `list -v` prints 'NAME' @ID for an object and a tab and "METHOD":{...}
// for each of its methods.
bus_objects parse_listing(const std::string &listing)
{
	bus_objects objects;
	std::istringstream lines(listing);
	std::string line, object;
	while (std::getline(lines, line)) {
		if (line.size() > 2 && line[0] == '\'') {
			object = line.substr(1, line.find('\'', 1) - 1);
			objects[object];
		} else if (line.size() > 2 && line[0] == '\t' && line[1] == '"' &&
			   !object.empty()) {
			objects[object].insert(line.substr(2, line.find('"', 2) - 2));
		}
	}
	return objects;
}

method_set all_methods(const bus_objects &objects)
{
	method_set methods;
	for (const auto &[object, names] : objects)
		for (const std::string &name : names)
			methods.insert(object + "." + name);
	return methods;
}

// The daemons read with json-c's lenient parser; a strict parse keeps the
// files valid for any other reader as well.
json_ref parse_strictly(const std::string &text, std::string *error)
{
	std::unique_ptr<json_tokener, void (*)(json_tokener *)> tokener(json_tokener_new(),
									json_tokener_free);
	json_tokener_set_flags(tokener.get(), JSON_TOKENER_STRICT);
	json_ref parsed(json_tokener_parse_ex(tokener.get(), text.c_str(), int(text.size())));
	const json_tokener_error status = json_tokener_get_error(tokener.get());
	if (status != json_tokener_success) {
		*error = json_tokener_error_desc(status);
		return nullptr;
	}
	const size_t end = json_tokener_get_parse_end(tokener.get());
	if (text.find_first_not_of(" \t\n", end) != std::string::npos) {
		*error = "text after the JSON value";
		return nullptr;
	}
	return parsed;
}

json_ref read_access_file(const char *path)
{
	std::ifstream file(path);
	std::stringstream text;
	text << file.rdbuf();
	EXPECT_TRUE(file.good()) << "cannot read " << path;
	std::string error;
	json_ref parsed = parse_strictly(text.str(), &error);
	EXPECT_TRUE(parsed) << path << ": " << error;
	return parsed;
}

bool is_type(json_object *value, json_type type)
{
	return value && json_object_get_type(value) == type;
}

// Members of an object outside the allowed ones, each as a fault.
void check_members(json_object *object, const std::set<std::string> &allowed,
		   const std::string &where, faults *found)
{
	json_object_object_foreach(object, key, value)
	{
		(void) value;
		if (!allowed.count(key))
			found->push_back(where + " has the member \"" + key +
					 "\", which it must not");
	}
}

// A list of method names of object, as granted by where: each a method the
// plug-in's object has.
method_set granted_methods(json_object *names, const std::string &object,
			   const bus_objects &offered, const std::string &where, faults *found)
{
	method_set granted;
	if (!is_type(names, json_type_array)) {
		found->push_back(where + ": the methods of " + object + " are not an array");
		return granted;
	}
	const auto registered = offered.find(object);
	if (registered == offered.end())
		found->push_back(where + " names the object " + object +
				 ", which the plug-in does not register");
	for (size_t i = 0; i < json_object_array_length(names); i++) {
		json_object *name = json_object_array_get_idx(names, i);
		if (!is_type(name, json_type_string)) {
			found->push_back(where + ": a method of " + object + " is not a string");
			continue;
		}
		const std::string method = json_object_get_string(name);
		granted.insert(object + "." + method);
		if (registered != offered.end() && !registered->second.count(method))
			found->push_back(where + " grants " + object + "." + method +
					 ", which the plug-in lacks");
	}
	return granted;
}

// The bus daemon's file: {"user": NAME, "access": {OBJECT: {"methods":
// [...]}}, "subscribe": [OBJECT, ...]}, for the account, every method named.
faults bus_file_faults(json_object *file, const bus_objects &offered)
{
	faults found;
	if (!is_type(file, json_type_object))
		return { "the bus file is not a JSON object" };
	// Nothing to publish, listen for or send; "group" counts only without
	// "user".
	check_members(file, { "user", "access", "subscribe" }, "the bus file", &found);
	json_object *user = json_object_object_get(file, "user");
	if (!is_type(user, json_type_string) ||
	    json_object_get_string(user) != std::string(service_account))
		found.push_back(std::string("the bus file's \"user\" is not \"") + service_account +
				"\"");

	method_set granted;
	json_object *access = json_object_object_get(file, "access");
	if (!is_type(access, json_type_object)) {
		found.push_back("the bus file's \"access\" is not an object");
	} else {
		json_object_object_foreach(access, object, grant)
		{
			const std::string where = std::string("the bus file's access to ") + object;
			if (!is_type(grant, json_type_object)) {
				found.push_back(where + " is not an object");
				continue;
			}
			check_members(grant, { "methods" }, where, &found);
			method_set methods =
				granted_methods(json_object_object_get(grant, "methods"), object,
						offered, "the bus file", &found);
			granted.insert(methods.begin(), methods.end());
		}
	}
	for (const std::string &method : all_methods(offered))
		if (!granted.count(method))
			found.push_back("the bus file does not grant " + method);

	std::set<std::string> subscribed;
	json_object *subscribe = json_object_object_get(file, "subscribe");
	for (size_t i = 0;
	     is_type(subscribe, json_type_array) && i < json_object_array_length(subscribe); i++) {
		json_object *object = json_object_array_get_idx(subscribe, i);
		if (!is_type(object, json_type_string) ||
		    !offered.count(json_object_get_string(object)))
			found.push_back("the bus file's \"subscribe\" names what the plug-in does "
					"not register");
		else
			subscribed.insert(json_object_get_string(object));
	}
	for (const auto &object : offered)
		if (!subscribed.count(object.first))
			found.push_back("the bus file does not let the account subscribe to " +
					object.first);
	return found;
}

// One permission of the session file's group: {"ubus": {OBJECT: [...]}}.
method_set permission_methods(json_object *group, const char *permission,
			      const bus_objects &offered, faults *found)
{
	const std::string where = std::string("the session file's ") + permission;
	json_object *scopes = json_object_object_get(group, permission);
	json_object *ubus = json_object_object_get(scopes, "ubus");
	if (!is_type(scopes, json_type_object) || !is_type(ubus, json_type_object)) {
		found->push_back(where + " has no \"ubus\" object");
		return {};
	}
	check_members(scopes, { "ubus" }, where, found);
	method_set granted;
	json_object_object_foreach(ubus, object, names)
	{
		method_set methods = granted_methods(names, object, offered, where, found);
		granted.insert(methods.begin(), methods.end());
	}
	return granted;
}

// The host daemon's file: {GROUP: {"description": TEXT, "read": ...,
// "write": ...}}, one group whose read holds what changes nothing and whose
// write holds the rest.
faults session_file_faults(json_object *file, const bus_objects &offered)
{
	faults found;
	if (!is_type(file, json_type_object))
		return { "the session file is not a JSON object" };
	check_members(file, { access_group }, "the session file", &found);
	json_object *group = json_object_object_get(file, access_group);
	if (!is_type(group, json_type_object)) {
		found.push_back(std::string("the session file has no access group \"") +
				access_group + "\"");
		return found;
	}
	check_members(group, { "description", "read", "write" }, "the access group", &found);
	json_object *description = json_object_object_get(group, "description");
	if (!is_type(description, json_type_string) || !json_object_get_string_len(description))
		found.push_back("the access group has no description");

	const method_set read = permission_methods(group, "read", offered, &found);
	const method_set write = permission_methods(group, "write", offered, &found);
	for (const std::string &method : all_methods(offered)) {
		const bool reads = read.count(method);
		if (!reads && !write.count(method))
			found.push_back("neither read nor write grants " + method);
		if (reads && !read_only.count(method))
			found.push_back("read grants " + method + ", which changes state");
		if (!reads && read_only.count(method))
			found.push_back("read does not grant " + method);
	}
	return found;
}

class AccessFiles : public ::testing::Test {
protected:
	// The plug-in's documents live as long as the process, as on a device,
	// so one host loads it once for the program and keeps it.
	static void SetUpTestSuite()
	{
		plugin_host::prepare_process();
		static plugin_host::host host;
		host.keep_plugins_loaded();
		std::string error;
		ASSERT_TRUE(host.load(ZOV_FOTA_SO, ZOV_FOTA_RECORD, &error)) << error;
		const plugin_host::command_output listed = host.run_captured({ "list", "-v" });
		ASSERT_EQ(listed.exit_code, 0) << listed.err;
		offered_ = parse_listing(listed.out);
	}

	void SetUp() override
	{
		ASSERT_FALSE(offered_.empty()) << "no object listed";
		bus_file_ = read_access_file(BUS_ACL_FILE);
		session_file_ = read_access_file(SESSION_ACL_FILE);
		ASSERT_TRUE(bus_file_ && session_file_);
	}

	static bus_objects offered_;
	json_ref bus_file_;
	json_ref session_file_;
};

bus_objects AccessFiles::offered_;

TEST_F(AccessFiles, GrantExactlyThePluginsMethods)
{
	EXPECT_EQ(bus_file_faults(bus_file_.get(), offered_), faults());
	EXPECT_EQ(session_file_faults(session_file_.get(), offered_), faults());
}

json_object *at(json_object *root, std::initializer_list<const char *> path)
{
	for (const char *key : path)
		root = json_object_object_get(root, key);
	return root;
}

json_object *strings(std::initializer_list<const char *> texts)
{
	json_object *array = json_object_new_array();
	for (const char *text : texts)
		json_object_array_add(array, json_object_new_string(text));
	return array;
}

// Drops the first element equal to text from an array.
void drop(json_object *array, const char *text)
{
	for (size_t i = 0; i < json_object_array_length(array); i++)
		if (json_object_get_string(json_object_array_get_idx(array, i)) ==
		    std::string(text)) {
			json_object_array_del_idx(array, i, 1);
			return;
		}
}

struct fault_case {
	const char *what;
	// Changes the plug-in's objects or the parsed files.
	std::function<void(bus_objects &, json_object *bus, json_object *session)> change;
	// A fault each file must then show; nullptr: that file shows none.
	const char *bus_fault;
	const char *session_fault;
};

// What the checks must catch: a method table that the files no longer match,
// and files that grant too much, too little or not in the form read.
TEST_F(AccessFiles, CatchWhatNoLongerMatches)
{
	using objects = bus_objects &;
	using file = json_object *;
	const std::vector<fault_case> cases = {
		{ "the plug-in gains a method",
		  [](objects o, file, file) { o["zov_fota"].insert("get_modems"); },
		  "the bus file does not grant zov_fota.get_modems",
		  "neither read nor write grants zov_fota.get_modems" },
		{ "the plug-in loses a method",
		  [](objects o, file, file) { o["zov_fota"].erase("reset_info"); },
		  "the bus file grants zov_fota.reset_info, which the plug-in lacks",
		  "the session file's write grants zov_fota.reset_info, which the plug-in lacks" },
		{ "the object is renamed",
		  [](objects o, file, file) {
			  o["fota"] = o["zov_fota"];
			  o.erase("zov_fota");
		  },
		  "the bus file names the object zov_fota, which the plug-in does not register",
		  "the session file's read names the object zov_fota, which the plug-in does not "
		  "register" },
		{ "every method as \"*\"",
		  [](objects, file bus, file) {
			  json_object_object_add(at(bus, { "access", "zov_fota" }), "methods",
						 strings({ "*" }));
		  },
		  "the bus file grants zov_fota.*, which the plug-in lacks", nullptr },
		{ "the methods as one string",
		  [](objects, file bus, file) {
			  json_object_object_add(at(bus, { "access", "zov_fota" }), "methods",
						 json_object_new_string("get_info"));
		  },
		  "the bus file: the methods of zov_fota are not an array", nullptr },
		{ "a group instead of the user",
		  [](objects, file bus, file) {
			  json_object_object_del(bus, "user");
			  json_object_object_add(bus, "group", json_object_new_string("zov_fota"));
		  },
		  "the bus file's \"user\" is not \"zov_fota\"", nullptr },
		{ "objects to publish",
		  [](objects, file bus, file) {
			  json_object_object_add(bus, "publish", strings({ "zov_fota" }));
		  },
		  "the bus file has the member \"publish\", which it must not", nullptr },
		{ "no subscribe",
		  [](objects, file bus, file) { json_object_object_del(bus, "subscribe"); },
		  "the bus file does not let the account subscribe to zov_fota", nullptr },
		{ "get_info under write",
		  [](objects, file, file session) {
			  drop(at(session, { "zov-fota", "read", "ubus", "zov_fota" }), "get_info");
			  json_object_array_add(
				  at(session, { "zov-fota", "write", "ubus", "zov_fota" }),
				  json_object_new_string("get_info"));
		  },
		  nullptr, "read does not grant zov_fota.get_info" },
		{ "set_info under read as well",
		  [](objects, file, file session) {
			  json_object_array_add(
				  at(session, { "zov-fota", "read", "ubus", "zov_fota" }),
				  json_object_new_string("set_info"));
		  },
		  nullptr, "read grants zov_fota.set_info, which changes state" },
		{ "delete_firmware nowhere",
		  [](objects, file, file session) {
			  drop(at(session, { "zov-fota", "write", "ubus", "zov_fota" }),
			       "delete_firmware");
		  },
		  nullptr, "neither read nor write grants zov_fota.delete_firmware" },
		{ "no description",
		  [](objects, file, file session) {
			  json_object_object_del(at(session, { "zov-fota" }), "description");
		  },
		  nullptr, "the access group has no description" },
		{ "the group renamed",
		  [](objects, file, file session) {
			  json_object_object_add(session, "fota",
						 json_object_get(at(session, { "zov-fota" })));
			  json_object_object_del(session, "zov-fota");
		  },
		  nullptr, "the session file has no access group \"zov-fota\"" },
	};
	for (const fault_case &c : cases) {
		SCOPED_TRACE(c.what);
		bus_objects offered = offered_;
		json_ref bus(read_access_file(BUS_ACL_FILE));
		json_ref session(read_access_file(SESSION_ACL_FILE));
		ASSERT_TRUE(bus && session);
		c.change(offered, bus.get(), session.get());
		const faults bus_found = bus_file_faults(bus.get(), offered);
		const faults session_found = session_file_faults(session.get(), offered);
		for (const auto &[expected, found] :
		     { std::pair(c.bus_fault, bus_found),
		       std::pair(c.session_fault, session_found) }) {
			if (expected)
				EXPECT_NE(std::find(found.begin(), found.end(), expected),
					  found.end())
					<< "expected \"" << expected << "\" among:\n"
					<< testing::PrintToString(found);
			else
				EXPECT_EQ(found, faults());
		}
	}
}

}  // namespace
