# SPDX-License-Identifier: ISC
# A 32-bit time_t ends in 2038 and the weekly schedule with it: on 32-bit
# targets ask the C library for its 64-bit time and file interfaces (glibc
# needs both macros; musl has only 64-bit time and ignores them). Every unit
# gets them, so the platform layer and the plug-in agree on struct layouts.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
endif()
