// info_init when the info document cannot take the modems document: the
// modems pointer must not outlive the document it pointed at.
#include <dlfcn.h>
#include <string.h>

#include <gtest/gtest.h>

#include "fota_state.h"

namespace {

bool refuse_modems = false;

}  // namespace

// The units are linked into this program, so their calls come here; the
// rest goes to json-c's own.
extern "C" int json_object_object_add(json_object *obj, const char *key, json_object *value)
{
	using add_fn = int (*)(json_object *, const char *, json_object *);
	static const add_fn json_c_add =
		reinterpret_cast<add_fn>(dlsym(RTLD_NEXT, "json_object_object_add"));
	if (refuse_modems && strcmp(key, "modems") == 0)
		return -1;
	return json_c_add(obj, key, value);
}

namespace {

TEST(InfoInit, ModemsPointerOnlyToAHeldDocument)
{
	for (const bool refused : { false, true }) {
		SCOPED_TRACE(refused ? "modems refused" : "modems added");
		refuse_modems = refused;
		info_init();
		refuse_modems = false;
		json_object *member = nullptr;
		const bool held = json_object_object_get_ex(INFO_OBJ, "modems", &member);
		EXPECT_EQ(held, !refused);
		EXPECT_EQ(MODEMS_OBJ, member);
		json_object_put(INFO_OBJ);
		INFO_OBJ = nullptr;
		MODEMS_OBJ = nullptr;
	}
}

}  // namespace
