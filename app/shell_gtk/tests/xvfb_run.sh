#!/usr/bin/env bash
# xvfb_run.sh COMMAND [ARG...]: runs the command on a new Xvfb server of its own (one 1400x1000 screen at 24
# bits, no TCP), as `xvfb-run -a -s "-screen 0 1400x1000x24"` does, and exits with the command's status.
# The display number is chosen by the server itself (-displayfd), which takes the first free one under its
# own lock: xvfb-run -a looks for a free number before the server starts, so two started at once can pick
# the same one. So tests that each start a server run side by side.
set -uo pipefail

work="$(mktemp -d)"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
display=""
read -r display <"$work/display" || true
if [ -z "$display" ]; then
  echo "xvfb_run.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$work"
  exit 1
fi

status=0
DISPLAY=":$display" "$@" || status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$work"
exit "$status"
