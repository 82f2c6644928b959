# SPDX-License-Identifier: ISC
# GoogleTest built for the target from Debian's sources: the host's libgtest
# is for the build machine. Provides the same GTest:: targets as FindGTest.
set(FOTA_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for a cross-compiled target")
if(NOT EXISTS ${FOTA_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${FOTA_GTEST_SOURCE} (Debian: googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${FOTA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
