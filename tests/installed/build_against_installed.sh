#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs the platform's headers and libraries into WORK/root as a device
# SDK's target root holds them (usr/include, usr/lib), then configures and
# builds the plug-in alone with -DFOTA_PLATFORM=SYSTEM and that root in
# CMAKE_FIND_ROOT_PATH: the build must take the platform from there, and
# the stripped object must need and export what check_shared_object.sh
# expects.
# usage: build_against_installed.sh WORK INCLUDE_DIR CHECK_SHARED_OBJECT READELF RECORD LIBC
#          LIBRARY... -- [--find-root=ROOT]... CMAKE_ARGUMENT...
set -euo pipefail
work=$1 include=$2 check=$3 readelf=$4 record=$5 libc=$6
shift 6
# A static library is its own link name: each file once.
libraries=()
while [ "$1" != -- ]; do
  [[ " ${libraries[*]} " == *" $1 "* ]] || libraries+=("$1")
  shift
done
shift
root=$work/root
roots=$root
cmake_args=()
for arg in "$@"; do
  case $arg in
    --find-root=*) roots+=";${arg#--find-root=}" ;;
    *) cmake_args+=("$arg") ;;
  esac
done

rm -rf "$work"
mkdir -p "$root/usr/include" "$root/usr/lib"
cp -R "$include/." "$root/usr/include/"
# A library and its link name, kept a symbolic link as installed.
cp -P "${libraries[@]}" "$root/usr/lib/"

build=$work/build
if ! cmake "${cmake_args[@]}" -B "$build" -DCMAKE_FIND_ROOT_PATH="$roots" \
  -DFOTA_PLATFORM=SYSTEM -DBUILD_TESTING=OFF -DFOTA_BUILD_BENCH=OFF >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  exit 1
fi
if ! grep -qF "Platform: installed libraries ($root/usr/lib/libubox." "$work/configure.log"; then
  grep 'Platform:' "$work/configure.log" || true
  echo "the platform did not come from $root"
  exit 1
fi
if ! cmake --build "$build" -j2 >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log"
  exit 1
fi
grep 'stripped zov_fota.so' "$work/build.log"
bash "$check" "$build/stripped/zov_fota.so" "$readelf" "$record" "$libc"
