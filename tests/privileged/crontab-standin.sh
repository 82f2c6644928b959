#!/bin/sh
# SPDX-License-Identifier: ISC
# A crontab program for the failure cases, steered through the files of
# /tmp/standin, since it gets an environment of its own, not the test's:
#   config         sourced; each setting a word per call of its kind in
#                  turn, the last word for every later call:
#     LIST_ENDS       how "-l" ends: an exit code, "signal" (SIGTERM to
#                     itself), "hang" (it never ends by itself) or "endless"
#                     (a listing that never ends)
#     INSTALL_ENDS    how an install ends: an exit code, or "hang"
#     INSTALL_STORES  what an install keeps as the crontab: "whole" the
#                     file, "cut" all of it but its last 8 bytes, "nothing"
#   crontab        what "-l" prints; without it "-l" prints no-crontab.err
#                  on standard error and exits with 1
#   list.err, install.err   what "-l" and an install print on standard error
# and writes there:
#   log            a line per call: "list PID PPID PGID" or
#                  "install FILE PID PPID PGID"
#   installed      a copy of the file the last install was given
#   environ        per call its kind, its environment a variable a line,
#                  and an empty line
#   signals        per call the SigBlk and SigIgn lines of its status
dir=/tmp/standin
LIST_ENDS=0 INSTALL_ENDS=0 INSTALL_STORES=whole
. "$dir/config"
read -r pid comm state ppid pgid rest < /proc/$$/stat
# Read by the shell itself: a program it started would see the mask that the
# shell sets while it forks.
while read -r name value; do
  case $name in SigBlk:|SigIgn:) echo "$name $value" ;; esac
done < /proc/$$/status >> "$dir/signals"

# The word of the list $2 for the call after $1 earlier ones of its kind;
# the last word once the list runs out.
word_for_call() {
  n=$1
  set -- $2
  while [ "$n" -gt 0 ] && [ $# -gt 1 ]; do shift; n=$((n - 1)); done
  echo "$1"
}

kind=install
[ "$1" = -l ] && kind=list
{ echo "$kind"; tr '\0' '\n' < /proc/$$/environ; echo; } >> "$dir/environ"
earlier=$(cat "$dir/log" 2>/dev/null | grep -c "^$kind ")

if [ $kind = list ]; then
  echo "list $pid $ppid $pgid" >> "$dir/log"
  if [ ! -e "$dir/crontab" ]; then
    cat "$dir/no-crontab.err" >&2
    exit 1
  fi
  cat "$dir/crontab"
  cat "$dir/list.err" >&2
  end=$(word_for_call "$earlier" "$LIST_ENDS")
  case $end in
    signal) kill -TERM $$; exit 0 ;;
    hang) exec sleep 3600 ;;
    endless) exec yes '0 1 * * * /usr/bin/true' ;;
    *) exit "$end" ;;
  esac
fi
cat "$1" > "$dir/installed"
case $(word_for_call "$earlier" "$INSTALL_STORES") in
  whole) cat "$1" > "$dir/crontab.new" && mv -f "$dir/crontab.new" "$dir/crontab" ;;
  cut) head -c -8 "$1" > "$dir/crontab.new" && mv -f "$dir/crontab.new" "$dir/crontab" ;;
esac
# Logged once the file is read: a test may then end the caller.
echo "install $1 $pid $ppid $pgid" >> "$dir/log"
cat "$dir/install.err" >&2
end=$(word_for_call "$earlier" "$INSTALL_ENDS")
case $end in
  hang) exec sleep 3600 ;;
  *) exit "$end" ;;
esac
