# SPDX-License-Identifier: ISC
# Warnings for everything we compile; sanitizers when asked for.
add_compile_options(-Wall -Wextra)
if(FOTA_SANITIZE)
  add_compile_options(-fsanitize=${FOTA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${FOTA_SANITIZE})
endif()

# The plug-in and the platform layer report every outcome as a value.
function(fota_plain_cxx target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
