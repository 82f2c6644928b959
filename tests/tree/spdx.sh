#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Every tracked source file, script and build file names its license in an
# SPDX line within its first three lines; the recorded vectors and data
# files are not sources.
# usage: spdx.sh SOURCE_DIR GIT
# Exits 77 (skipped) without git or a git checkout.
set -euo pipefail
src=$1 git=$2
"$git" --version >/dev/null 2>&1 || { echo "skipped: no git"; exit 77; }
cd "$src"
[ -e .git ] || { echo "skipped: $src is not a git checkout"; exit 77; }
missing=()
checked=0
while IFS= read -r -d '' path; do
  case $path in
    tests/golden/*) continue ;;
    *.c | *.cc | *.h | *.sh | *.cmake | *.py | *.map.in | CMakeLists.txt | */CMakeLists.txt) ;;
    *) [ "$(head -c 2 -- "$path" 2>/dev/null | tr -d '\0')" = '#!' ] || continue ;;
  esac
  checked=$((checked + 1))
  head -n 3 -- "$path" | grep -q 'SPDX-License-Identifier: ISC' || missing+=("$path")
done < <("$git" ls-files -z)
for path in "${missing[@]}"; do
  echo "$path: no SPDX-License-Identifier line in its first three lines"
done
echo "$checked files, ${#missing[@]} without their SPDX line"
[ ${#missing[@]} -eq 0 ]
