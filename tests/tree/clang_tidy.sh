#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# clang-tidy over FILES with the tree's .clang-tidy and the build's
# compile_commands.json; any finding fails.
# usage: clang_tidy.sh BUILD_DIR CLANG_TIDY FILE...
# Exits 77 (skipped) without clang-tidy.
set -euo pipefail
build=$1 tidy=$2
shift 2
"$tidy" --version >/dev/null 2>&1 || { echo "skipped: no clang-tidy (Debian: clang-tidy)"; exit 77; }
[ -e "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build"; exit 1; }
[ $# -gt 0 ] || { echo "no sources to check"; exit 1; }
# Two at a time, as the test's PROCESSORS tells ctest; the count of what it
# left out (the platform's headers, json-c's) is no finding.
printf '%s\0' "$@" | xargs -0 -n 1 -P 2 "$tidy" -p "$build" --quiet --warnings-as-errors='*' 2>&1 |
  { grep -v '^[0-9]* warnings\? generated\.$' || true; }
echo "$# sources pass clang-tidy"
