#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The shipped zov_fota.so: no larger than LIMIT bytes, no run path, and what
# it needs and exports as check_shared_object.sh expects.
# usage: check-footprint.sh STRIPPED_SO READELF LIMIT CHECK_SHARED_OBJECT RECORD LIBC
set -euo pipefail
so=$1 readelf=$2 limit=$3 check=$4 record=$5 libc=$6
size=$(stat -c %s "$so")
echo "stripped $(basename "$so"): $size bytes (limit $limit)"
status=0
if [ "$size" -gt "$limit" ]; then
  echo "larger than $limit bytes"
  status=1
fi
if "$readelf" -d "$so" | grep -E '\((RPATH|RUNPATH)\)'; then
  echo "carries a run path"
  status=1
fi
bash "$check" "$so" "$readelf" "$record" "$libc" || status=1
exit "$status"
