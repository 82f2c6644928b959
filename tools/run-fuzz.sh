#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the fuzzers with clang, ASan and UBSan and runs both side by side for
# SECONDS each (default 300); fuzz_methods runs in the privileged tests'
# sandbox (as root), since its calls remove /tmp/firmware.img and edit
# crontabs. New inputs go to BUILD/fuzz-corpus/, findings to
# BUILD/fuzz-findings/; the seeds in tests/fuzz/corpus/ stay as they are.
# usage: tools/run-fuzz.sh [SECONDS]     (BUILD_DIR, default build-fuzz; JOBS,
# default the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
build=$(realpath -m "${BUILD_DIR:-build-fuzz}")

cmake -S . -B "$build" -DFOTA_PLATFORM=BUNDLED -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFOTA_SANITIZE=address,undefined -DFOTA_FUZZ=ON -DFOTA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target fuzz_methods fuzz_blobmsg_parse

run_fuzzer() {
  local name=$1; shift
  mkdir -p "$build/fuzz-corpus/$name" "$build/fuzz-findings"
  "$@" "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -error_exitcode=1 \
    -artifact_prefix="$build/fuzz-findings/$name-" -print_final_stats=1 \
    "$build/fuzz-corpus/$name" "tests/fuzz/corpus/$name" >"$build/fuzz-$name.log" 2>&1
}

echo "fuzzing for $seconds s each; logs in $build/fuzz-*.log"
declare -A jobs
run_fuzzer blobmsg_parse & jobs[blobmsg_parse]=$!
run_fuzzer methods bash tests/privileged/sandbox.sh --keep "$build" --keep "$PWD" -- &
jobs[methods]=$!
status=0
for name in blobmsg_parse methods; do
  rc=0
  wait "${jobs[$name]}" || rc=$?
  if [ "$rc" = 0 ]; then
    result=passed
  elif [ "$name" = methods ] && [ "$rc" = 77 ]; then
    # The sandbox's own code: no root or no private mount namespace here.
    result="skipped (needs root and a private mount namespace)"
  else
    result="FAILED (exit $rc)"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$name.log" | tail -1)
  echo "fuzz_$name: $result, ${runs:-?} inputs"
  [ "$rc" = 0 ] || tail -40 "$build/fuzz-$name.log"
done
exit "$status"
