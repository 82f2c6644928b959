#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs what building, the demo and every test need on Debian 12 (as root).
set -euo pipefail

packages=(
  cmake g++ make
  libjson-c-dev googletest libgtest-dev libbenchmark-dev
  cron fakeroot
  g++-mipsel-linux-gnu qemu-user-static binutils-mipsel-linux-gnu
  clang libclang-rt-14-dev valgrind
  universal-ctags clang-format clang-tidy
)
# npm fetches Zig for the musl build. Debian's npm would conflict with a
# Node.js that came from elsewhere, so it is added only where npm is missing.
command -v npm >/dev/null || packages+=(npm)

export DEBIAN_FRONTEND=noninteractive
apt-get update
# Installing cron must not start its daemon on this machine.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  # Removed however the install ends, or no service could start again.
  trap 'rm -f "$policy"' EXIT
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
fi
apt-get install -y --no-install-recommends "${packages[@]}"
