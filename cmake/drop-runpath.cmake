# SPDX-License-Identifier: ISC
# cmake -DFILE=PATH -P drop-runpath.cmake
# The build tree's library folders have no place in what ships.
file(RPATH_REMOVE FILE "${FILE}")
