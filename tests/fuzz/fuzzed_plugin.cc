#include "fuzzed_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

fuzzed_plugin &fota_plugin()
{
	static fuzzed_plugin *plugin = [] {
		// Never destroyed: unloading would leave the documents the plug-in
		// holds for the life of the process as leaks at exit.
		auto *loaded = new fuzzed_plugin;
		std::string error;
		if (!loaded->host.connected() || !loaded->host.load(FOTA_PLUGIN_PATH, &error)) {
			fprintf(stderr, "fuzz: cannot load %s: %s\n", FOTA_PLUGIN_PATH, error.c_str());
			abort();
		}
		ubus_context *ctx = loaded->host.context();
		for (list_head *p = ctx->objects.next; p != &ctx->objects; p = p->next) {
			auto *object = container_of(p, ubus_object, avl.list);
			if (strcmp(object->name, "zov_fota") == 0)
				loaded->object = object;
		}
		if (!loaded->object || loaded->object->n_methods <= 0) {
			fprintf(stderr, "fuzz: %s put no object zov_fota with methods on the bus\n",
				FOTA_PLUGIN_PATH);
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
	wire_copy copy{std::make_unique<unsigned char[]>(offset + size), nullptr};
	copy.data = copy.block.get() + offset;
	if (size)
		memcpy(copy.data, bytes, size);
	return copy;
}
