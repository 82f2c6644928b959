# SPDX-License-Identifier: ISC
# fota_target_program(TARGET VAR): sets VAR to a file that a test can exec to
# start TARGET's program: the program itself, or in a cross build a script
# that starts it through the emulator. A target program that execs another
# one directly gets no help from qemu-user, and binfmt_misc may not be set up.
function(fota_target_program target out_var)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out_var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(words "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND words " '${word}'")
  endforeach()
  set(script ${CMAKE_BINARY_DIR}/emulated/${target})
  file(GENERATE OUTPUT ${script}
    CONTENT "#!/bin/sh\nexec${words} '$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  set(${out_var} ${script} PARENT_SCOPE)
endfunction()
