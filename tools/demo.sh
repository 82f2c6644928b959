#!/usr/bin/env bash
# Builds the plug-in and its development host, then runs the demo session.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DFOTA_PLATFORM=BUNDLED -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DFOTA_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target plugin-host zov_fota
set -x
"$build/tools/plugin-host/plugin-host" -p "$build/src/zov_fota.so" script -x tools/demo-session.txt
