# SPDX-License-Identifier: ISC
# cmake --install: what a device image takes from the build. Besides the
# stripped plug-in, the access files: without them only root reaches the
# object, so the update program that the schedule line runs as the service
# account gets "Not found", and no login through the host daemon's session
# object may call a method. The folders are under the install prefix unless
# absolute.
set(FOTA_PLUGIN_DIR lib CACHE STRING
    "Folder of zov_fota.so (a device: the host daemon's plug-in folder under lib/)")
set(FOTA_BUS_ACL_DIR share/acl.d CACHE STRING
    "Folder of the bus daemon's access files")
set(FOTA_SESSION_ACL_DIR "" CACHE STRING
    "Folder of the host daemon's session access files (share/, the host daemon's name, /acl.d); empty: that file is not installed")

set(_fota_folders ${FOTA_PLUGIN_DIR} ${FOTA_BUS_ACL_DIR})
if(FOTA_SESSION_ACL_DIR)
  list(APPEND _fota_folders ${FOTA_SESSION_ACL_DIR})
endif()

# The bus daemon skips an access file that group or others may write. The
# plug-in is not executable either: the host daemon maps it, it never runs it.
set(_fota_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Folders are made no wider than rwxr-xr-x, since a umask of 000 would leave
# them writable by all while the files go in; install-steps.cmake widens
# those that a narrower umask made narrower.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    ${_fota_file_mode} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)

install(CODE "include([[${CMAKE_CURRENT_LIST_DIR}/install-steps.cmake]])
fota_note_new_folders([[${_fota_folders}]])")
install(FILES ${FOTA_STRIPPED_PLUGIN} DESTINATION ${FOTA_PLUGIN_DIR} PERMISSIONS ${_fota_file_mode})
install(FILES ${CMAKE_SOURCE_DIR}/acl/bus/zov_fota.json DESTINATION ${FOTA_BUS_ACL_DIR}
        PERMISSIONS ${_fota_file_mode})
if(FOTA_SESSION_ACL_DIR)
  install(FILES ${CMAKE_SOURCE_DIR}/acl/host/zov_fota.json DESTINATION ${FOTA_SESSION_ACL_DIR}
          PERMISSIONS ${_fota_file_mode})
endif()
install(CODE "fota_finish_install()")
