# SPDX-License-Identifier: ISC
# Steps of cmake --install (see Install.cmake) that make the staged folders
# and files what a device needs whatever the umask and whatever the stage
# held before: folders this install makes rwxr-xr-x, and everything it makes
# or installs root's when it runs as root (or under fakeroot, which records
# the change for the image it packs). The bus daemon skips an access file
# that is not root:root; CMake keeps the owner of a file it finds up to date,
# and a setgid folder hands its group to what is made in it.
cmake_policy(VERSION 3.20)

# The folders given (under the prefix unless absolute) and their parents that
# do not exist yet, as _fota_new_folders.
function(fota_note_new_folders folders)
  set(new "")
  foreach(folder IN LISTS folders)
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
    endif()
    get_filename_component(path "$ENV{DESTDIR}${folder}" ABSOLUTE)
    while(NOT EXISTS "${path}" AND NOT path IN_LIST new)
      list(APPEND new "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endforeach()
  set(_fota_new_folders "${new}" PARENT_SCOPE)
endfunction()

function(fota_finish_install)
  if(_fota_new_folders)
    file(CHMOD ${_fota_new_folders} DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    # The manifest leaves DESTDIR out.
    list(TRANSFORM CMAKE_INSTALL_MANIFEST_FILES PREPEND "$ENV{DESTDIR}" OUTPUT_VARIABLE installed)
    execute_process(COMMAND chown 0:0 ${_fota_new_folders} ${installed} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Cannot make the installed files root's (chown: ${failed})")
    endif()
  endif()
endfunction()
