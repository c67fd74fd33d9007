#!/bin/sh
# A stand-in for tmux where real tmux cannot show a case. Every invocation appends its arguments
# (one line, separated by blanks) to $FAKE_TMUX_LOG. `attach` writes $FAKE_TMUX_ATTACH_SCRIPT's
# output to the terminal (the script may sleep between writes to split reads); the other
# commands succeed silently, except `has-session` for a bare namespace (no legacy pool) and
# `new-session` while $FAKE_TMUX_NEW_SESSION_ERRORS has lines: each call takes the first line
# and, when it is not empty, fails with it on standard error.
echo "$*" >> "$FAKE_TMUX_LOG"
case " $* " in
  *" new-session "*)
    if [ -s "$FAKE_TMUX_NEW_SESSION_ERRORS" ]; then
      err=$(head -n 1 "$FAKE_TMUX_NEW_SESSION_ERRORS")
      sed -i 1d "$FAKE_TMUX_NEW_SESSION_ERRORS"
      if [ -n "$err" ]; then echo "$err" >&2; exit 1; fi
    fi
    exit 0 ;;
esac
case "$3" in
  attach)
    [ -n "$FAKE_TMUX_ATTACH_SCRIPT" ] && . "$FAKE_TMUX_ATTACH_SCRIPT"
    exit 0 ;;
  has-session)
    case "$5" in *--t-*) exit 0 ;; *) exit 1 ;; esac ;;
esac
exit 0
