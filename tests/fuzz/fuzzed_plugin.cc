// SPDX-License-Identifier: ISC
#include "fuzzed_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// The seed corpora (make_corpus.py) pick methods and policies by their place
// in the object's table: in another order every seed would call another
// method than it was written for.
const char *const seeded_method_order[] = {
	"set_process", "set_info", "set_modems", "set_kiv",         "set_crontab",
	"get_process", "get_info", "reset_info", "delete_firmware",
};

bool in_seeded_order(const ubus_object &object)
{
	if (object.n_methods != static_cast<int>(std::size(seeded_method_order)))
		return false;
	for (int i = 0; i < object.n_methods; i++) {
		if (strcmp(object.methods[i].name, seeded_method_order[i]) != 0)
			return false;
	}
	return true;
}

}  // namespace

loaded_plugin &fota_plugin()
{
	static loaded_plugin *plugin = [] {
		// Never destroyed: unloading would leave the documents the plug-in
		// holds for the life of the process as leaks at exit.
		auto *loaded = new loaded_plugin;
		std::string error;
		if (!loaded->load(FOTA_PLUGIN_PATH, FOTA_PLUGIN_RECORD_NAME, &error)) {
			fprintf(stderr, "fuzz: %s\n", error.c_str());
			abort();
		}
		if (!in_seeded_order(loaded->object())) {
			fprintf(stderr, "fuzz: zov_fota's methods are not in the order the seed "
					"corpora assume: update tests/fuzz/make_corpus.py and "
					"the corpora with it\n");
			abort();
		}
		return loaded;
	}();
	return *plugin;
}

void fuzz_fail(const char *what)
{
	fprintf(stderr, "fuzz: %s\n", what);
	abort();
}

wire_copy copy_wire(const uint8_t *bytes, size_t size, size_t offset)
{
	wire_copy copy { std::make_unique<unsigned char[]>(offset + size), nullptr };
	copy.data = copy.block.get() + offset;
	if (size)
		memcpy(copy.data, bytes, size);
	return copy;
}
