#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds and runs every test suite, one build tree each under BUILD_ROOT
# (default build-tests):
#   host      the plug-in, the platform stand-in and the host, with ctest,
#             the privileged sandbox tests and a memcheck run of the demo
#   sanitize  the same suite built by clang with AddressSanitizer and UBSan
#   mipsel    the cross build for the device with glibc, its suite under
#             qemu-user
#   mipsel-musl  the same with musl, built by Zig (fetched into the build
#             tree with json-c, see tools/mipsel-musl-toolchain.sh)
# usage: tools/run-tests.sh [host|sanitize|mipsel|mipsel-musl]...   (default: all)
# Every suite fails on a compiler warning in the plug-in's own sources (src/
# with -Wpedantic, FOTA_PLUGIN_WERROR), so g++ and clang both check them.
# JOBS sets the parallel jobs (default: the number of processors).
# Privileged tests need root; without it they are reported as skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${BUILD_ROOT:-build-tests}")
jobs=${JOBS:-$(nproc)}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(host sanitize mipsel mipsel-musl)

run_stage() {
  local name=$1 build=$root/$1
  shift
  echo "== $name: configure and build ($build)"
  local started=$SECONDS
  cmake -S . -B "$build" -DFOTA_PLATFORM=BUNDLED -DFOTA_PLUGIN_WERROR=ON "$@" \
    >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; return 1; }
  cmake --build "$build" -j"$jobs" >"$build.build.log" 2>&1 ||
    { tail -60 "$build.build.log"; return 1; }
  echo "== $name: ctest"
  local rc=0
  (cd "$build" && ctest -j"$jobs" --output-on-failure --timeout 600) 2>&1 |
    tee "$build.ctest.log" || rc=$?
  echo "== $name: $((SECONDS - started)) s, ctest exit code $rc"
  return "$rc"
}

mkdir -p "$root"
status=0
for stage in "${stages[@]}"; do
  case $stage in
    host)
      run_stage host -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1 ;;
    sanitize)
      # clang's UBSan also checks calls through function pointers, such as
      # a host calling a plug-in's init.
      run_stage sanitize -DCMAKE_BUILD_TYPE=Debug -DFOTA_SANITIZE=address,undefined \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFOTA_BUILD_BENCH=OFF || status=1 ;;
    mipsel)
      bash tools/mipsel-sysroot.sh "$root/mipsel/sysroot" >"$root/mipsel-sysroot.log" 2>&1 ||
        { cat "$root/mipsel-sysroot.log"; status=1; continue; }
      # What ships: the stripped target object.
      run_stage mipsel -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mipsel-linux-gnu.cmake" -DFOTA_BUILD_BENCH=OFF &&
        cmake -DFILE="$root/mipsel/stripped/zov_fota.so" -P cmake/print-size.cmake || status=1 ;;
    mipsel-musl)
      started=$SECONDS
      JOBS=$jobs bash tools/mipsel-musl-toolchain.sh "$root/mipsel-musl/toolchain" \
        >"$root/mipsel-musl-toolchain.log" 2>&1 ||
        { cat "$root/mipsel-musl-toolchain.log"; status=1; continue; }
      echo "== mipsel-musl: toolchain ready, $((SECONDS - started)) s"
      run_stage mipsel-musl -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mipsel-linux-musl.cmake" -DFOTA_BUILD_BENCH=OFF &&
        cmake -DFILE="$root/mipsel-musl/stripped/zov_fota.so" -P cmake/print-size.cmake || status=1 ;;
    *) echo "run-tests: unknown stage $stage (host, sanitize, mipsel, mipsel-musl)" >&2; exit 2 ;;
  esac
done
[ "$status" = 0 ] && echo "== all suites passed" || echo "== some suite FAILED (logs in $root)"
exit "$status"
