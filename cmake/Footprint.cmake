# SPDX-License-Identifier: ISC
# What ships is the stripped zov_fota.so, without the build tree's run path:
# every build writes it to BUILD/stripped/ and prints its size; a cross build also tests what it asks
# of the target's dynamic linker and that it stays small.
set(FOTA_STRIPPED_SIZE_LIMIT 34816 CACHE STRING
    "Largest stripped zov_fota.so (bytes) the footprint test accepts")
set(FOTA_STRIPPED_PLUGIN ${CMAKE_BINARY_DIR}/stripped/zov_fota.so)

# The soname of the C library, which the object needs: glibc's libc.so.6 or
# musl's libc.so.
include(CheckCSourceCompiles)
check_c_source_compiles([[
#include <features.h>
#if !defined __GLIBC__ || defined __UCLIBC__
#error not glibc
#endif
int main(void) { return 0; }
]] FOTA_LIBC_IS_GLIBC)
if(FOTA_LIBC_IS_GLIBC)
  set(_fota_libc_soname libc.so.6)
else()
  set(_fota_libc_soname libc.so)
endif()
set(FOTA_LIBC_SONAME ${_fota_libc_soname} CACHE STRING
    "Soname of the target's C library, as zov_fota.so records it")

add_custom_command(OUTPUT ${FOTA_STRIPPED_PLUGIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/stripped
  # None of these is loaded: MIPS assemblers add .pdr (procedure descriptors)
  # and .mdebug.abi32 (the ABI's name, for debuggers), the compilers .comment
  # (their version strings).
  COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.pdr --remove-section=.mdebug.abi32
          --remove-section=.comment -o ${FOTA_STRIPPED_PLUGIN}
          $<TARGET_FILE:zov_fota>
  COMMAND ${CMAKE_COMMAND} -DFILE=${FOTA_STRIPPED_PLUGIN} -P ${CMAKE_CURRENT_LIST_DIR}/drop-runpath.cmake
  COMMAND ${CMAKE_COMMAND} -DFILE=${FOTA_STRIPPED_PLUGIN} -P ${CMAKE_CURRENT_LIST_DIR}/print-size.cmake
  DEPENDS zov_fota
  VERBATIM)
add_custom_target(zov_fota_stripped ALL DEPENDS ${FOTA_STRIPPED_PLUGIN})

if(CMAKE_CROSSCOMPILING AND BUILD_TESTING AND NOT FOTA_SANITIZE)
  add_test(NAME footprint
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-footprint.sh
            ${FOTA_STRIPPED_PLUGIN} ${CMAKE_READELF} ${FOTA_STRIPPED_SIZE_LIMIT}
            ${CMAKE_SOURCE_DIR}/tests/plugin/check_shared_object.sh ${FOTA_PLUGIN_RECORD}
            ${FOTA_LIBC_SONAME})
  # What ships is what a device loads: the stripped copy must still serve.
  if(FOTA_PLATFORM_BUNDLED)
    add_test(NAME stripped_plugin_serves
      COMMAND plugin-host -p ${FOTA_STRIPPED_PLUGIN} call zov_fota get_process)
    set_tests_properties(stripped_plugin_serves PROPERTIES
      PASS_REGULAR_EXPRESSION "\"percents\": 0")
  endif()
endif()
