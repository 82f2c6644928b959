# cmake -DFILE=PATH -P print-size.cmake
file(SIZE "${FILE}" size)
math(EXPR tenths_kib "${size} * 10 / 1024")
math(EXPR kib "${tenths_kib} / 10")
math(EXPR tenth "${tenths_kib} % 10")
get_filename_component(name "${FILE}" NAME)
message("stripped ${name}: ${size} bytes (${kib}.${tenth} KiB)")
