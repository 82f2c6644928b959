# SPDX-License-Identifier: ISC
# cmake -DFILE=PATH -P print-size.cmake
# Bytes, and KiB to the nearest tenth with halves rounded up (24160 bytes is
# 23.6 KiB): the one way the tree and its documents give a size.
file(SIZE "${FILE}" size)
math(EXPR tenths_kib "(${size} * 10 + 512) / 1024")
math(EXPR kib "${tenths_kib} / 10")
math(EXPR tenth "${tenths_kib} % 10")
get_filename_component(name "${FILE}" NAME)
message("stripped ${name}: ${size} bytes (${kib}.${tenth} KiB)")
