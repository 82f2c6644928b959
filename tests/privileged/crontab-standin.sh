#!/bin/sh
# A crontab program for the failure cases, steered through the environment:
#   STANDIN_LOG           file that gets a line per call: "list" or "install FILE"
#   STANDIN_LISTING       file that "-l" prints
#   STANDIN_LIST_END      how "-l" ends: an exit code, or "signal": SIGTERM
#                         for the shell that popen started (as a crash of it
#                         shows), or for this program when the shell exec'd it
#   STANDIN_INSTALL_EXIT  exit code of an install
#   STANDIN_INSTALLED     where an install copies the file it was given
if [ "$1" = -l ]; then
  echo list >> "$STANDIN_LOG"
  cat "$STANDIN_LISTING"
  case $STANDIN_LIST_END in
    signal)
      if [ "$(cat /proc/$PPID/comm 2>/dev/null)" = sh ]; then kill -TERM $PPID; else kill -TERM $$; fi
      exit 0 ;;
    *) exit "$STANDIN_LIST_END" ;;
  esac
fi
echo "install $1" >> "$STANDIN_LOG"
cp "$1" "$STANDIN_INSTALLED"
exit "$STANDIN_INSTALL_EXIT"
