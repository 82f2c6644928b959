#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Every tracked C and C++ source is as clang-format makes it with the tree's
# .clang-format.
# usage: format.sh SOURCE_DIR CLANG_FORMAT GIT
# Exits 77 (skipped) without clang-format, git or a git checkout.
set -euo pipefail
src=$1 format=$2 git=$3
"$format" --version >/dev/null 2>&1 || { echo "skipped: no clang-format (Debian: clang-format)"; exit 77; }
"$git" --version >/dev/null 2>&1 || { echo "skipped: no git"; exit 77; }
cd "$src"
[ -e .git ] || { echo "skipped: $src is not a git checkout"; exit 77; }
# A git that refuses the checkout (another owner) fails here, not later.
"$git" rev-parse --git-dir >/dev/null
mapfile -d '' files < <("$git" ls-files -z -- '*.c' '*.cc' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "no tracked C or C++ sources in $src"; exit 1; }
"$format" --dry-run -Werror "${files[@]}"
echo "${#files[@]} sources as .clang-format has them"
