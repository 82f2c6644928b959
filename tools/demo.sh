#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the plug-in and its development host, then runs the demo session.
# The build has a folder of its own (BUILD_DIR, default build-demo): one
# configured without tests in build/ would keep that in its cache, and a
# later ctest there would find no test at all. JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-demo}
cmake -S . -B "$build" -DFOTA_PLATFORM=BUNDLED -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DFOTA_BUILD_BENCH=OFF
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target plugin-host zov_fota
set -x
"$build/tools/plugin-host/plugin-host" -p "$build/src/zov_fota.so" script -x tools/demo-session.txt
