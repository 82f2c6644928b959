# What ships is the stripped zov_fota.so, without the build tree's run path:
# every build writes it to BUILD/stripped/ and prints its size; a cross build also tests what it asks
# of the target's dynamic linker and that it stays small.
set(FOTA_STRIPPED_SIZE_LIMIT 24576 CACHE STRING
    "Largest stripped zov_fota.so (bytes) the footprint test accepts")
set(FOTA_STRIPPED_PLUGIN ${CMAKE_BINARY_DIR}/stripped/zov_fota.so)

add_custom_command(OUTPUT ${FOTA_STRIPPED_PLUGIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/stripped
  COMMAND ${CMAKE_STRIP} --strip-all -o ${FOTA_STRIPPED_PLUGIN} $<TARGET_FILE:zov_fota>
  COMMAND ${CMAKE_COMMAND} -DFILE=${FOTA_STRIPPED_PLUGIN} -P ${CMAKE_CURRENT_LIST_DIR}/drop-runpath.cmake
  COMMAND ${CMAKE_COMMAND} -DFILE=${FOTA_STRIPPED_PLUGIN} -P ${CMAKE_CURRENT_LIST_DIR}/print-size.cmake
  DEPENDS zov_fota
  VERBATIM)
add_custom_target(zov_fota_stripped ALL DEPENDS ${FOTA_STRIPPED_PLUGIN})

if(CMAKE_CROSSCOMPILING AND BUILD_TESTING AND NOT FOTA_SANITIZE)
  add_test(NAME footprint
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-footprint.sh
            ${FOTA_STRIPPED_PLUGIN} ${CMAKE_READELF} ${FOTA_STRIPPED_SIZE_LIMIT}
            ${CMAKE_SOURCE_DIR}/tests/plugin/check_shared_object.sh ${FOTA_PLUGIN_RECORD})
endif()
