// SPDX-License-Identifier: ISC
// The documents as the units build them, in this process: info_init when
// memory runs out.
#include <dlfcn.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "fota_state.h"
#include "loaded_plugin.h"
#include "methods.h"
#include "owners.h"

namespace {

bool refuse_modems = false;

}  // namespace

// The units are linked into this program, so their calls come here; the
// rest goes to json-c's own.
extern "C" int json_object_object_add_ex(json_object *obj, const char *key, json_object *value,
					 unsigned opts)
{
	using add_fn = int (*)(json_object *, const char *, json_object *, unsigned);
	static const add_fn json_c_add =
		reinterpret_cast<add_fn>(dlsym(RTLD_NEXT, "json_object_object_add_ex"));
	if (refuse_modems && strcmp(key, "modems") == 0)
		return -1;
	return json_c_add(obj, key, value, opts);
}

namespace {

// An info_init that runs out of memory (here: the info document cannot take
// the modems document) leaves no document and no modems pointer. Then the
// methods that need one report the lack of memory instead of using the null
// pointer, which json-c meets with an assertion that ends the host.
TEST(InfoInit, NoDocumentsWhenMemoryRanOut)
{
	request_message modem, kiv;
	modem.u32("modem_size", 4096).str("modem", "m1.bin");
	kiv.str("mac", "aa").str("firmware", "k1").str("stable_firmware", "k0");
	struct ubus_object object = {};
	for (const bool refused : { false, true }) {
		SCOPED_TRACE(refused ? "modems refused" : "modems added");
		refuse_modems = refused;
		info_init();
		refuse_modems = false;
		EXPECT_EQ(INFO_OBJ == nullptr, refused);
		json_object *member = nullptr;
		EXPECT_EQ(json_object_object_get_ex(INFO_OBJ, "modems", &member), !refused);
		EXPECT_EQ(MODEMS_OBJ, member);
		const int status = refused ? UBUS_STATUS_NO_MEMORY : UBUS_STATUS_OK;
		EXPECT_EQ(set_modems(nullptr, &object, nullptr, "set_modems", modem.head()),
			  status);
		EXPECT_EQ(set_kiv(nullptr, &object, nullptr, "set_kiv", kiv.head()), status);
		if (refused) {
			EXPECT_EQ(get_info(nullptr, &object, nullptr, "get_info", nullptr), status);
		}
		json_object_put(INFO_OBJ);
		INFO_OBJ = nullptr;
		MODEMS_OBJ = nullptr;
	}
}

}  // namespace
