#!/bin/sh
# A crontab program for the failure cases, steered through the environment:
#   STANDIN_LOG           file that gets a line per call: "list PID PPID PGID"
#                         or "install FILE PID PPID PGID"
#   STANDIN_LISTING       file that "-l" prints
#   STANDIN_LIST_ERR      text that "-l" prints on standard error
#   STANDIN_LIST_END      how "-l" ends: an exit code, "signal" (SIGTERM to
#                         itself) or "hang" (it never ends by itself)
#   STANDIN_INSTALL_ERR   text that an install prints on standard error
#   STANDIN_INSTALL_END   how an install ends: an exit code, or "hang"
#   STANDIN_INSTALLED     where an install copies the file it was given
#   STANDIN_SIGNALS       when set, a file that gets the SigIgn and SigBlk
#                         lines of the program's /proc status
read -r pid comm state ppid pgid rest < /proc/$$/stat
# Read by the shell itself: a program it started would see the mask that the
# shell sets while it forks.
if [ -n "$STANDIN_SIGNALS" ]; then
  while read -r name value; do
    case $name in SigBlk:|SigIgn:) echo "$name $value" ;; esac
  done < /proc/$$/status >> "$STANDIN_SIGNALS"
fi
if [ "$1" = -l ]; then
  echo "list $pid $ppid $pgid" >> "$STANDIN_LOG"
  cat "$STANDIN_LISTING"
  printf '%s' "$STANDIN_LIST_ERR" >&2
  case $STANDIN_LIST_END in
    signal) kill -TERM $$; exit 0 ;;
    hang) exec sleep 3600 ;;
    *) exit "$STANDIN_LIST_END" ;;
  esac
fi
cp "$1" "$STANDIN_INSTALLED"
echo "install $1 $pid $ppid $pgid" >> "$STANDIN_LOG"
printf '%s' "$STANDIN_INSTALL_ERR" >&2
case $STANDIN_INSTALL_END in
  hang) exec sleep 3600 ;;
  *) exit "$STANDIN_INSTALL_END" ;;
esac
