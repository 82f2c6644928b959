# SPDX-License-Identifier: ISC
# The device's C library: 32-bit little-endian MIPS (mips32r2, o32,
# hard-float) with musl. Zig's compilers, wrapped as mipsel-linux-musl-cc and
# -c++, build C and C++ with Zig's musl headers; json-c and musl's loader come
# from a sysroot in the toolchain folder (tools/mipsel-musl-toolchain.sh);
# target programs run under qemu-user.
#   tools/mipsel-musl-toolchain.sh BUILD/toolchain
#   cmake -S . -B BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-musl.cmake
# FOTA_MUSL_TOOLCHAIN names another toolchain folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

if(NOT FOTA_MUSL_TOOLCHAIN)
  set(FOTA_MUSL_TOOLCHAIN "${CMAKE_BINARY_DIR}/toolchain" CACHE PATH
      "Folder that tools/mipsel-musl-toolchain.sh prepared")
endif()
# try_compile projects read the toolchain file again in their own folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FOTA_MUSL_TOOLCHAIN)
set(_fota_musl_sysroot ${FOTA_MUSL_TOOLCHAIN}/sysroot)
if(NOT EXISTS ${FOTA_MUSL_TOOLCHAIN}/bin/mipsel-linux-musl-c++)
  message(FATAL_ERROR "No musl toolchain in ${FOTA_MUSL_TOOLCHAIN}: run tools/mipsel-musl-toolchain.sh ${FOTA_MUSL_TOOLCHAIN}")
endif()

set(CMAKE_C_COMPILER ${FOTA_MUSL_TOOLCHAIN}/bin/mipsel-linux-musl-cc)
set(CMAKE_CXX_COMPILER ${FOTA_MUSL_TOOLCHAIN}/bin/mipsel-linux-musl-c++)
# Binutils do not depend on the C library: Debian's for mipsel archive, strip
# and read what Zig's linker writes.
set(CMAKE_AR mipsel-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB mipsel-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP mipsel-linux-gnu-strip CACHE FILEPATH "")
set(CMAKE_READELF mipsel-linux-gnu-readelf CACHE FILEPATH "")

# Zig's C++ library is a static archive that cannot go into a shared object
# (its MIPS objects are not position-independent), so shared objects link
# without it, as a device's plug-ins and libraries must anyway: anything of
# it they used shows as an undefined symbol when they are loaded. Only
# executables have it (see platform/CMakeLists.txt for libubus).
set(CMAKE_SHARED_LINKER_FLAGS_INIT -nostdlib++)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -nostdlib++)
set(FOTA_CXX_LIBRARY_STATIC ON)
# An executable is dynamic, and can dlopen, when it links a shared library.
# Zig's stub of libc.so lacks musl's 64-bit time symbols (__time64,
# __stat_time64, ...) on 32-bit targets; a second stub has them.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/lib/ld-musl-mipsel.so.1 ${FOTA_MUSL_TOOLCHAIN}/link-stub/libc.so")

# Added to the roots given with -DCMAKE_FIND_ROOT_PATH, not in their place.
list(APPEND CMAKE_FIND_ROOT_PATH ${_fota_musl_sysroot})
include(${CMAKE_CURRENT_LIST_DIR}/target-root-search.cmake)

# musl's loader finds json-c only through the library path; the platform
# layer's folders come from the run path.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-mipsel-static -L ${_fota_musl_sysroot}
    -E LD_LIBRARY_PATH=${_fota_musl_sysroot}/usr/lib)
