# SPDX-License-Identifier: ISC
# Debian's cross toolchain for the device: 32-bit little-endian MIPS, o32,
# glibc. json-c comes from a sysroot of unpacked Debian packages
# (tools/mipsel-sysroot.sh); target programs run under qemu-user.
#   tools/mipsel-sysroot.sh BUILD/sysroot
#   cmake -S . -B BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake
# FOTA_TARGET_SYSROOT names another sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

set(_fota_cross_root /usr/mipsel-linux-gnu)
if(NOT FOTA_TARGET_SYSROOT)
  set(FOTA_TARGET_SYSROOT "${CMAKE_BINARY_DIR}/sysroot" CACHE PATH
      "Unpacked target packages (json-c) for the mipsel build")
endif()
# try_compile projects read the toolchain file again in their own folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FOTA_TARGET_SYSROOT)

# Added to the roots given with -DCMAKE_FIND_ROOT_PATH, not in their place.
list(APPEND CMAKE_FIND_ROOT_PATH ${_fota_cross_root} ${FOTA_TARGET_SYSROOT})
include(${CMAKE_CURRENT_LIST_DIR}/target-root-search.cmake)

# -L makes the target's absolute library paths resolve under the cross root
# first; json-c is not there, so the loader gets its folder explicitly.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-mipsel-static -L ${_fota_cross_root}
    -E LD_LIBRARY_PATH=${FOTA_TARGET_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
