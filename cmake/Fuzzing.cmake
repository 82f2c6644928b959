# SPDX-License-Identifier: ISC
# libFuzzer targets under tests/fuzz, with clang only. Everything else is
# built with coverage counters too, so the fuzzers see the plug-in's and the
# platform layer's branches.
option(FOTA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(FOTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FOTA_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # The fuzzers tell faults from outcomes only through the sanitizers.
  if(NOT FOTA_SANITIZE)
    message(FATAL_ERROR "FOTA_FUZZ needs sanitizers: -DFOTA_SANITIZE=address,undefined")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
