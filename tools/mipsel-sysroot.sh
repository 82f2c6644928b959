#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Unpacks mipsel target packages, json-c unless others are named, into a
# private sysroot (as root). Installing mipsel packages would pair the cross
# loader with a second libc build and break fork() under qemu, so the
# packages are only unpacked.
# Usage: tools/mipsel-sysroot.sh SYSROOT [PACKAGE:mipsel]...
set -euo pipefail
sysroot=${1:?usage: $0 SYSROOT [PACKAGE:mipsel]...}
shift
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(libjson-c5:mipsel libjson-c-dev:mipsel)
stamp="$sysroot/.unpacked"

if [ -e "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
  dpkg --add-architecture mipsel
fi
# The package lists know mipsel versions only after an update that followed
# adding the architecture.
if ! apt-cache show "${packages[0]}" >/dev/null 2>&1; then
  apt-get update
fi

debs="$sysroot/debs"
rm -rf "$sysroot"
mkdir -p "$debs"
(cd "$debs" && apt-get download "${packages[@]}")
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$sysroot"
done
echo "${packages[*]}" > "$stamp"
