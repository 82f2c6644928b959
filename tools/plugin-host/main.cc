// SPDX-License-Identifier: ISC
// plugin-host: loads bus plug-ins and runs one ubus CLI command against them.
#include "plugin_host.h"

int main(int argc, char **argv)
{
	plugin_host::prepare_process();
	plugin_host::host bus;
	if (!bus.connected()) {
		fputs("plugin-host: cannot set up the bus: out of memory\n", stderr);
		return 1;
	}
	bus.keep_plugins_loaded();
	return bus.run_command(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
