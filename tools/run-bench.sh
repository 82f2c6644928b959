#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the benchmarks (Release) and prints what each call of the plug-in
# costs as a ratio to its floor, measured in the same run.
#
# usage: tools/run-bench.sh [BENCHMARK_FLAG]...
#   BUILD_DIR   build folder (default build-bench)
#   JOBS        parallel build jobs (default: the number of processors)
#   FOTA_BENCH_BASELINE   another build's zov_fota.so: set_process without
#               subscribers is also measured against it
# Flags go to every benchmark program, e.g. --benchmark_filter=get_info or
# --benchmark_repetitions=9. The privileged actions run as root inside
# tests/privileged/sandbox.sh with a crontab program that exits at once;
# without root or namespaces that part is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BUILD_DIR:-build-bench}")

configure_output=$(cmake -S . -B "$build" -DFOTA_PLATFORM=BUNDLED -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DFOTA_BUILD_BENCH=ON)
if ! cmake --build "$build" --target help | grep fota_bench_documents >/dev/null; then
  grep 'Benchmarks skipped' <<<"$configure_output" >&2 || echo "run-bench: no benchmarks were configured" >&2
  exit 1
fi
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target fota_bench_documents fota_bench_privileged crontab_stand_in >/dev/null

echo "== Document calls (ratio of real time per call; per reply byte: of the time a byte more adds; memory: of bytes)"
"$build/bench/fota_bench_documents" "$@"

# Inside the sandbox /etc is an overlay, so this edit vanishes with it.
files_only_accounts='sed -i -E "s/^(passwd|group|shadow|gshadow):.*/\1: files/" /etc/nsswitch.conf; exec "$@"'
run_privileged() {
  local rc=0
  bash tests/privileged/sandbox.sh --crontab "program=$build/bench/crontab_stand_in" --keep "$build" \
    -- "$@" || rc=$?
  if [ "$rc" = 77 ]; then
    echo "(skipped: the privileged actions need root and a private mount namespace)"
    return 0
  fi
  return "$rc"
}
echo
echo "== Privileged actions, account database as this machine has it ($(grep -E '^group:' /etc/nsswitch.conf 2>/dev/null | tr -s ' \t' ' ' || echo 'group: files'))"
run_privileged "$build/bench/fota_bench_privileged" "$@"
echo
echo "== Privileged actions, account database from files only (as on the device)"
run_privileged bash -c "$files_only_accounts" files-only "$build/bench/fota_bench_privileged" "$@"
