# SPDX-License-Identifier: ISC
# What both cross toolchain files ask of CMake's searches, once each has
# appended its own root to CMAKE_FIND_ROOT_PATH: the roots given with
# -DCMAKE_FIND_ROOT_PATH (a device SDK's target root with the platform
# installed) come first and stay, and libraries, headers and packages are
# looked for under the roots only, programs on the build machine.
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
