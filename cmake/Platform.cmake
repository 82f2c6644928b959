# SPDX-License-Identifier: ISC
# Provides platform::ubox, platform::blobmsg_json and platform::ubus: the
# installed libraries when present (a device SDK, a staging directory), else
# our own stand-in from platform/.
set(_fota_platforms AUTO SYSTEM BUNDLED)
if(NOT FOTA_PLATFORM IN_LIST _fota_platforms)
  message(FATAL_ERROR "FOTA_PLATFORM is '${FOTA_PLATFORM}'; it must be AUTO, SYSTEM or BUNDLED")
endif()

set(_fota_use_system OFF)
if(NOT FOTA_PLATFORM STREQUAL "BUNDLED")
  find_path(UBOX_INCLUDE_DIR libubox/blobmsg.h)
  find_path(UBUS_INCLUDE_DIR libubus.h)
  find_library(UBOX_LIBRARY ubox)
  find_library(BLOBMSG_JSON_LIBRARY blobmsg_json)
  find_library(UBUS_LIBRARY ubus)
  if(UBOX_INCLUDE_DIR AND UBUS_INCLUDE_DIR AND UBOX_LIBRARY AND BLOBMSG_JSON_LIBRARY AND UBUS_LIBRARY)
    set(_fota_use_system ON)
  elseif(FOTA_PLATFORM STREQUAL "SYSTEM")
    message(FATAL_ERROR "FOTA_PLATFORM=SYSTEM but libubox, libblobmsg_json or libubus was not found")
  endif()
endif()

if(_fota_use_system)
  message(STATUS "Platform: installed libraries (${UBOX_LIBRARY}, ${UBUS_LIBRARY})")
  add_library(platform::ubox UNKNOWN IMPORTED)
  set_target_properties(platform::ubox PROPERTIES
    IMPORTED_LOCATION "${UBOX_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${UBOX_INCLUDE_DIR}")
  add_library(platform::blobmsg_json UNKNOWN IMPORTED)
  # The real header includes <json.h> from json-c's own folder when JSONC is set.
  set_target_properties(platform::blobmsg_json PROPERTIES
    IMPORTED_LOCATION "${BLOBMSG_JSON_LIBRARY}" INTERFACE_COMPILE_DEFINITIONS JSONC
    INTERFACE_LINK_LIBRARIES "platform::ubox;json-c::json-c")
  add_library(platform::ubus UNKNOWN IMPORTED)
  set_target_properties(platform::ubus PROPERTIES
    IMPORTED_LOCATION "${UBUS_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${UBUS_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES platform::ubox)
  set(FOTA_PLATFORM_BUNDLED OFF)
else()
  message(STATUS "Platform: bundled stand-in (platform/)")
  add_subdirectory(${CMAKE_SOURCE_DIR}/platform ${CMAKE_BINARY_DIR}/platform)
  set(FOTA_PLATFORM_BUNDLED ON)
endif()
