#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Checks what `cmake --install` of a build lays out: the stripped plug-in in
# FOTA_PLUGIN_DIR, the bus daemon's access file in FOTA_BUS_ACL_DIR, the
# session access file in FOTA_SESSION_ACL_DIR when that is set, nothing
# else; each file the same bytes as what it comes from and 0644, each folder
# the install made 0755, and all of it root's when root installed it.
#
# usage: check_install.sh CASE BUILD SOURCE WORK
#   layout      --prefix STAGE, and DESTDIR=IMAGE with --prefix /usr
#   system      a build of SOURCE with -DFOTA_PLATFORM=SYSTEM against BUILD's
#               stand-in installed as a platform, with all three folders set
#   owners      as root in tests/privileged/sandbox.sh: under the umasks 022,
#               077 and 000; over files left by another owner with mode 0666;
#               below a setgid folder of another group
#   fakeroot    the same sandbox: an image built by the service account
#               under fakeroot packs the files as root's, with their modes
# WORK is the test's own folder, made anew (under /tmp in the sandbox).
set -euo pipefail
case_name=$1 build=$2 source=$3 work=$4
[ "${work#/*/}" != "$work" ] || { echo "WORK must be an absolute path below a folder: $work"; exit 2; }
rm -rf -- "$work"
mkdir -p -- "$work"
fail=0
complain() { echo "FAIL: $*"; fail=1; }

configured() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

# Runs a command with its output in WORK/run.log, shown when it fails.
run_quietly() {
  "$@" >"$work/run.log" 2>&1 || { cat "$work/run.log"; complain "failed: $*"; return 1; }
}

with_umask() {
  local saved rc=0
  saved=$(umask)
  umask "$1"
  shift
  "$@" || rc=$?
  umask "$saved"
  return "$rc"
}

# check_stage ROOT PLUGIN_DIR BUS_ACL_DIR SESSION_ACL_DIR BUILD: ROOT is the
# install prefix as staged; every folder under it, itself included, was made
# by the install.
check_stage() {
  local root=$1 plugin_dir=$2 bus_dir=$3 session_dir=$4 from=$5 owner=
  [ "$(id -u)" = 0 ] && owner=0:0
  local -A expected=(
    ["$plugin_dir/zov_fota.so"]=$from/stripped/zov_fota.so
    ["$bus_dir/zov_fota.json"]=$source/acl/bus/zov_fota.json
  )
  [ -n "$session_dir" ] && expected["$session_dir/zov_fota.json"]=$source/acl/host/zov_fota.json
  local file
  for file in "${!expected[@]}"; do
    if [ ! -f "$root/$file" ]; then
      complain "$root/$file is missing"
    elif ! cmp -s "$root/$file" "${expected[$file]}"; then
      complain "$root/$file differs from ${expected[$file]}"
    fi
  done
  local kind mode ids path
  while read -r kind mode ids path; do
    if [ "$kind" = f ] && [ -z "${expected[$path]+set}" ]; then
      complain "$root/$path was installed, but nothing should be there"
    fi
    case $kind in
      f) [ "$mode" = 644 ] || complain "$root/$path has mode $mode, not 644" ;;
      d) [ "$mode" = 755 ] || complain "folder $root/$path has mode $mode, not 755" ;;
      *) complain "$root/$path is neither a file nor a folder" ;;
    esac
    [ -z "$owner" ] || [ "$ids" = "$owner" ] || complain "$root/$path is owned by $ids, not root:root"
  done < <(find "$root" -printf '%y %m %U:%G %P\n')
}

# The layout a build's own cache asks for, under prefix ROOT.
check_build_stage() {
  check_stage "$1" "$(configured FOTA_PLUGIN_DIR "$build")" "$(configured FOTA_BUS_ACL_DIR "$build")" \
    "$(configured FOTA_SESSION_ACL_DIR "$build")" "$build"
}

case $case_name in
  layout)
    run_quietly cmake --install "$build" --prefix "$work/stage" && check_build_stage "$work/stage"
    DESTDIR=$work/image run_quietly cmake --install "$build" --prefix /usr &&
      check_build_stage "$work/image/usr"
    ;;

  system)
    # The stand-in as a device SDK's target root holds the real libraries.
    platform=$work/platform
    mkdir -p "$platform/lib"
    cp -r "$source/platform/include" "$platform/include"
    for lib in ubox blobmsg_json ubus; do
      ln -s "$(realpath "$build/platform/lib$lib.so")" "$platform/lib/lib$lib.so"
    done
    device=$work/device
    run_quietly cmake -S "$source" -B "$device" -DFOTA_PLATFORM=SYSTEM \
      -DCMAKE_PREFIX_PATH="$platform" -DBUILD_TESTING=OFF -DFOTA_BUILD_BENCH=OFF \
      -DCMAKE_C_COMPILER="$(configured CMAKE_C_COMPILER "$build")" \
      -DCMAKE_CXX_COMPILER="$(configured CMAKE_CXX_COMPILER "$build")" \
      -DFOTA_PLUGIN_DIR=lib/host-plugins -DFOTA_SESSION_ACL_DIR=share/host-daemon/acl.d
    grep -q "Platform: installed libraries" "$work/run.log" ||
      complain "the build with FOTA_PLATFORM=SYSTEM did not take the installed platform"
    run_quietly cmake --build "$device" &&
      DESTDIR=$work/image run_quietly cmake --install "$device" --prefix /usr &&
      check_stage "$work/image/usr" lib/host-plugins share/acl.d share/host-daemon/acl.d "$device"
    ;;

  owners)
    [ "$(id -u)" = 0 ] && [ -n "${FOTA_SANDBOX_ACCOUNT:-}" ] ||
      { echo "skipped: needs root in tests/privileged/sandbox.sh"; exit 77; }
    for mask in 022 077 000; do
      with_umask "$mask" run_quietly cmake --install "$build" --prefix "$work/umask-$mask" &&
        check_build_stage "$work/umask-$mask"
    done
    # An earlier image build's files, now the account's and writable by all:
    # CMake finds them up to date and would leave them as they are.
    stale=$work/stale
    run_quietly cmake --install "$build" --prefix "$stale"
    find "$stale" -type f -exec chown 1990:1990 {} + -exec chmod 0666 {} +
    run_quietly cmake --install "$build" --prefix "$stale" && check_build_stage "$stale"
    # What is made in a setgid folder takes the folder's group.
    shared=$work/shared
    mkdir -m 2775 "$shared"
    chown 1990:1990 "$shared"
    run_quietly cmake --install "$build" --prefix "$shared/stage" &&
      check_build_stage "$shared/stage"
    ;;

  fakeroot)
    [ "$(id -u)" = 0 ] && [ "${FOTA_SANDBOX_ACCOUNT:-}" = present ] ||
      { echo "skipped: needs root in tests/privileged/sandbox.sh with the account"; exit 77; }
    command -v fakeroot >/dev/null || { echo "skipped: fakeroot is not installed"; exit 77; }
    as_account=(setpriv --reuid=1990 --regid=1990 --clear-groups)
    "${as_account[@]}" test -r "$build/cmake_install.cmake" -a -r "$source/acl/bus/zov_fota.json" ||
      { echo "skipped: the account cannot read the build or the source tree"; exit 77; }
    # The one file cmake --install writes in the build tree, the account's
    # here as in a build tree of its own.
    chown 1990:1990 "$work"
    touch "$build/install_manifest.txt" "$work/install_manifest.txt"
    chown 1990:1990 "$work/install_manifest.txt"
    mount --bind "$work/install_manifest.txt" "$build/install_manifest.txt"
    "${as_account[@]}" env -i PATH="$PATH" fakeroot -- sh -c '
      umask 077 && DESTDIR="$2/image" cmake --install "$1" --prefix /usr >"$2/install.log" 2>&1 &&
      tar -C "$2/image" -cf "$2/image.tar" .' sh "$build" "$work" ||
      { cat "$work/install.log"; complain "the install or the packing under fakeroot failed"; }
    # As the device unpacks the image: as root, with the owners it holds.
    mkdir "$work/device"
    tar -C "$work/device" --same-owner -xpf "$work/image.tar"
    check_build_stage "$work/device/usr"
    ;;

  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit "$fail"
