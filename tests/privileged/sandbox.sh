#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs a command as root in a private mount namespace that looks like a device
# with the service account: /tmp and the crontab spool on tmpfs, /etc and
# /usr/bin as overlays whose changes vanish with the namespace. Checks that
# nothing real changed and that no temporary crontab is left behind.
#
# usage: sandbox.sh [--crontab debian|busybox=FILE|program=FILE|none]
#                   [--no-account] [--keep DIR]... -- COMMAND [ARG]...
#   --crontab   what /usr/bin/crontab is: Debian's (package cron), the given
#               busybox binary (setuid root, as its crontab requires), the
#               given program, or nothing. Default: debian.
#   --no-account  leave the account "zov_fota" out of the user database.
#   --keep DIR  a folder under /tmp that the command needs (the build tree).
# The command sees FOTA_SANDBOX_CRONTAB (debian, busybox, program, none) and
# FOTA_SANDBOX_ACCOUNT (present, missing). Exit code: the command's; 77 when
# the sandbox cannot be had here; 1 when the sandbox checks fail.
set -uo pipefail

skip() { echo "sandbox: skipped: $*" >&2; exit 77; }
fail() { echo "sandbox: $*" >&2; exit 1; }

all_args=("$@")
crontab_mode=debian crontab_file= account=present keep=()
while [ $# -gt 0 ]; do
  case $1 in
    --crontab) shift; crontab_mode=${1%%=*}; [[ $1 == *=* ]] && crontab_file=${1#*=} ;;
    --no-account) account=missing ;;
    --keep) shift; keep+=("$1") ;;
    --) shift; break ;;
    *) fail "unknown option $1" ;;
  esac
  shift
done
[ $# -gt 0 ] || fail "no command given"

# What the tests must never change on this machine.
real_state() {
  local f
  for f in /etc/passwd /etc/group /etc/shadow /etc/gshadow /etc/cron.allow /etc/cron.deny /usr/bin/crontab; do
    if [ -e "$f" ]; then stat -c '%n %f %u %g %s %Y' "$f"; sha256sum "$f"; else echo "$f absent"; fi
  done
  find /var/spool/cron -printf '%p %m %u %g %s %T@\n' 2>/dev/null | sort
  find /var/spool/cron -type f -exec sha256sum {} + 2>/dev/null | sort
  find /tmp -maxdepth 1 \( -name 'crontab_*' -o -name firmware.img \) -printf '%p %s %T@\n' | sort
}

if [ -z "${FOTA_SANDBOX_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "needs root for a private mount namespace"
  unshare --mount --propagation private --fork true 2>/dev/null ||
    skip "no private mount namespace can be made here (unshare --mount failed)"
  case $crontab_mode in
    debian)
      [ -x /usr/bin/crontab ] && dpkg -S /usr/bin/crontab 2>/dev/null | grep -q '^cron' ||
        skip "Debian's crontab (package cron) is not installed"
      getent group crontab >/dev/null || skip "group crontab missing (package cron)" ;;
    busybox)
      [ -x "$crontab_file" ] ||
        skip "busybox's crontab is not at hand ($crontab_file): busybox-static could not be had" ;;
    program) [ -x "$crontab_file" ] || fail "no program at $crontab_file" ;;
    none) ;;
    *) fail "unknown crontab kind $crontab_mode" ;;
  esac
  before=$(real_state)
  FOTA_SANDBOX_INSIDE=1 unshare --mount --propagation private --fork "$0" "${all_args[@]}"
  rc=$?
  after=$(real_state)
  if [ "$before" != "$after" ]; then
    echo "sandbox: the real system changed:" >&2
    diff <(echo "$before") <(echo "$after") >&2
    exit 1
  fi
  exit "$rc"
fi

# ---- inside the namespace ----
set -e
unset FOTA_SANDBOX_INSIDE
keep_dirs=()
for dir in "${keep[@]}"; do keep_dirs+=("$(realpath -m "$dir")"); done

# The old /tmp stays reachable through a descriptor while the folders that
# the command needs are bound back onto the new one.
exec 9</tmp
mount -t tmpfs -o mode=1777 sandbox-tmp /tmp
for dir in "${keep_dirs[@]}"; do
  case $dir in
    /tmp/*) mkdir -p "$dir"; mount --no-canonicalize --bind "/proc/self/fd/9/${dir#/tmp/}" "$dir" ;;
  esac
done
exec 9<&-
cd "$PWD" 2>/dev/null || cd /

scratch=/tmp/.sandbox
mkdir -m 700 "$scratch"
overlay() {
  local target=$1 name=$2
  mkdir "$scratch/$name-upper" "$scratch/$name-work"
  mount -t overlay "sandbox-$name" \
    -o "lowerdir=$target,upperdir=$scratch/$name-upper,workdir=$scratch/$name-work" "$target" ||
    { echo "sandbox: skipped: overlayfs on $target is not available" >&2; exit 77; }
}

overlay /etc etc
for db in passwd group shadow gshadow; do
  sed -i -e '/^zov_fota:/d' -e '/^fota_extra:/d' "/etc/$db"
done
rm -f /etc/cron.allow /etc/cron.deny
if [ "$account" = present ]; then
  echo 'zov_fota:x:1990:1990:firmware update service:/nonexistent:/usr/sbin/nologin' >> /etc/passwd
  echo 'zov_fota:!:19000:0:99999:7:::' >> /etc/shadow
  printf '%s\n' 'zov_fota:x:1990:' 'fota_extra:x:1991:zov_fota' >> /etc/group
  printf '%s\n' 'zov_fota:!::' 'fota_extra:!::zov_fota' >> /etc/gshadow
fi

spool_group=$(getent group crontab >/dev/null && echo crontab || echo root)
mount -t tmpfs -o mode=755 sandbox-spool /var/spool/cron
mkdir /var/spool/cron/crontabs
chown "root:$spool_group" /var/spool/cron/crontabs
chmod 1730 /var/spool/cron/crontabs

overlay /usr/bin usr-bin
case $crontab_mode in
  debian) ;;
  busybox) rm -f /usr/bin/crontab; cp "$crontab_file" /usr/bin/crontab
           chown root:root /usr/bin/crontab; chmod 4755 /usr/bin/crontab ;;
  program) rm -f /usr/bin/crontab; cp "$crontab_file" /usr/bin/crontab; chmod 755 /usr/bin/crontab ;;
  none) rm -f /usr/bin/crontab ;;
esac

export FOTA_SANDBOX_CRONTAB=$crontab_mode FOTA_SANDBOX_ACCOUNT=$account
set +e
"$@"
rc=$?
left=$(find /tmp -maxdepth 1 -name 'crontab_*')
if [ -n "$left" ]; then
  echo "sandbox: temporary crontabs left behind: $left" >&2
  exit 1
fi
exit "$rc"
