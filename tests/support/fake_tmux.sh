#!/bin/sh
# A stand-in for tmux where real tmux cannot show a case. Every invocation appends its arguments
# (one line, separated by blanks) to $FAKE_TMUX_LOG. `attach` writes $FAKE_TMUX_ATTACH_SCRIPT's
# output to the terminal (the script may sleep between writes to split reads); the other
# commands succeed silently, except `has-session` for a bare namespace (no legacy pool).
echo "$*" >> "$FAKE_TMUX_LOG"
case "$3" in
  attach)
    [ -n "$FAKE_TMUX_ATTACH_SCRIPT" ] && . "$FAKE_TMUX_ATTACH_SCRIPT"
    exit 0 ;;
  has-session)
    case "$5" in *--t-*) exit 0 ;; *) exit 1 ;; esac ;;
esac
exit 0
