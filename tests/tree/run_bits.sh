#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Every tracked file that starts with #! has its run bit in git, so that a
# fresh clone runs it the way the documents do (tools/run-tests.sh host).
# usage: run_bits.sh SOURCE_DIR GIT
# Exits 77 (skipped) without git or a git checkout.
set -euo pipefail
src=$1 git=$2
"$git" --version >/dev/null 2>&1 || { echo "skipped: no git"; exit 77; }
cd "$src"
[ -e .git ] || { echo "skipped: $src is not a git checkout"; exit 77; }
"$git" rev-parse --git-dir >/dev/null
# Modes as git records them, which is what a clone gets.
missing=()
scripts=0
while IFS= read -r -d '' entry; do
  mode=${entry%% *} path=${entry#*$'\t'}
  [ "$(head -c 2 -- "$path" 2>/dev/null | tr -d '\0')" = '#!' ] || continue
  scripts=$((scripts + 1))
  [ "$mode" = 100755 ] || missing+=("$path")
done < <("$git" ls-files -s -z)
for path in "${missing[@]}"; do
  echo "$path: starts with #! but has no run bit (git update-index --chmod=+x $path)"
done
echo "$scripts scripts, ${#missing[@]} without their run bit"
[ ${#missing[@]} -eq 0 ]
