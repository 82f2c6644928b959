#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Brings busybox's crontab for the sandbox tests into DIR: the busybox-static
# package (the only Debian busybox with a crontab applet), unpacked and never
# installed, since it conflicts with busybox. Leaves DIR/root/bin/busybox, or
# says why not; the busybox tests are then skipped.
# usage: fetch-busybox.sh DIR
set -uo pipefail
dir=$1
busybox=$dir/root/bin/busybox
[ -x "$busybox" ] && exit 0
mkdir -p "$dir" && cd "$dir" || exit 0
rm -rf root busybox-static_*.deb
if apt-get download busybox-static >download.log 2>&1 && dpkg-deb -x busybox-static_*.deb root &&
   [ -x "$busybox" ]; then
  echo "busybox: $("$busybox" | head -1)"
else
  echo "busybox-static could not be had (see $dir/download.log); the busybox tests will be skipped"
fi
exit 0
