#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The header-surface check fails on the slips it exists for, naming the header
# and the line: a copy of our headers with UBUS_MAX_MSGLEN declared again and
# blobmsg_namelen returning unsigned int.
# usage: header_surface_catches.sh CHECK SURFACE INCLUDE_DIR WORK_DIR [CTAGS]
set -euo pipefail
check=$1 surface=$2 include=$3 work=$4 ctags=${5:-ctags}

rm -rf "$work"
mkdir -p "$work"
cp -r "$include" "$work/include"
sed -i '$i #define UBUS_MAX_MSGLEN 1048576' "$work/include/ubusmsg.h"
sed -i 's/static inline uint16_t blobmsg_namelen/static inline unsigned int blobmsg_namelen/' \
  "$work/include/libubox/blobmsg.h"
msglen_line=$(grep -n 'define UBUS_MAX_MSGLEN' "$work/include/ubusmsg.h" | cut -d: -f1)
namelen_line=$(grep -n 'blobmsg_namelen(' "$work/include/libubox/blobmsg.h" | head -1 | cut -d: -f1)

rc=0
out=$(bash "$check" "$surface" "$work/include" "$ctags") || rc=$?
echo "$out"
[ "$rc" != 2 ] || exit 2
expected=(
  "$work/include/libubox/blobmsg.h:$namelen_line: function blobmsg_namelen: type 'unsigned int' where the real header has 'uint16_t'"
  "$work/include/ubusmsg.h:$msglen_line: macro UBUS_MAX_MSGLEN: the real ubusmsg.h declares no such name"
)
status=0
[ "$rc" = 1 ] || { echo "exit code $rc, not 1"; status=1; }
for line in "${expected[@]}"; do
  grep -qxF "$line" <<<"$out" || { echo "missing: $line"; status=1; }
done
[ "$(grep -c 'declares no such name\|where the real header has' <<<"$out")" = 2 ] ||
  { echo "other names reported too"; status=1; }
exit "$status"
