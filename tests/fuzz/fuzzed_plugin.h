// SPDX-License-Identifier: ISC
// The real zov_fota.so on the development host's bus, as the fuzzers drive it.
#ifndef FUZZED_PLUGIN_H
#define FUZZED_PLUGIN_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "loaded_plugin.h"

// The plug-in, loaded and initialised once per process; aborts when it cannot
// be, since every input would then test nothing, and when its methods are not
// in the order the seed corpora assume.
loaded_plugin &fota_plugin();

// Reports a broken invariant the way a sanitizer does, so that libFuzzer
// keeps the input.
[[noreturn]] void fuzz_fail(const char *what);

// A copy of wire bytes in a heap block that ends exactly where they do, so
// the address sanitizer sees a read past the end. They start offset bytes
// into the block: room for a header, or a misalignment that shows an aligned
// read of unaligned wire data.
struct wire_copy {
	std::unique_ptr<unsigned char[]> block;
	unsigned char *data;
};
wire_copy copy_wire(const uint8_t *bytes, size_t size, size_t offset);

#endif
