#!/usr/bin/env bash
# Installs what building, the demo and every test need on Debian 12 (as root).
set -euo pipefail

packages=(
  cmake g++ make pkg-config file
  libjson-c-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  cron
  g++-mipsel-linux-gnu qemu-user-static binutils-mipsel-linux-gnu
  clang libclang-rt-14-dev valgrind
)

export DEBIAN_FRONTEND=noninteractive
apt-get update
# Installing cron must not start its daemon on this machine.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  own_policy=1
fi
apt-get install -y --no-install-recommends "${packages[@]}"
[ "$own_policy" = 1 ] && rm -f "$policy"
exit 0
