# Sourced by the session scripts of the Xvfb smoke tests, after they set `marker` (the program's test
# marker file) and `pid` (the program started in the background).
# wait_for PATTERN SECONDS: waits until a line of the marker file matches PATTERN; fails as soon as the
# program has ended or the seconds have passed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -q "$1" "$marker" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.2
  done
}

# stop: ends the program, killing it when it has not ended 3 s after being asked.
stop() { kill -TERM "$pid" 2>/dev/null; sleep 3; kill -KILL "$pid" 2>/dev/null; wait "$pid"; }
# fail MESSAGE: says so, keeps a last screenshot (`grab`, `work`) and stops the program.
fail() { echo "FAILED: $*"; "$grab" "$work/end.ppm"; stop; exit 1; }

# focus_window: sets `window` to the program's main window, once it shows, and gives it the keyboard focus.
focus_window() {
  window="$(xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# focus_dialog WHAT: waits up to 20 s for a second window of the program (a native file dialog) beside
# `window`, sets `dialog` to it and gives it the keyboard focus; fails naming WHAT when none shows.
focus_dialog() {
  local deadline=$((SECONDS + 20))
  dialog=""
  until [ -n "$dialog" ]; do
    [ $SECONDS -lt $deadline ] || fail "no $1"
    sleep 0.5
    dialog="$(xdotool search --onlyvisible --class kivora 2>/dev/null | grep -vx "$window" | head -n1 || true)"
  done
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.5
}

# open_path PATH: answers the focused open dialog with PATH through its location field; Return again while
# the chooser is still up (its completion can take the first one), until pick_open_path has answered.
open_path() {
  xdotool key ctrl+l
  sleep 0.5
  xdotool type --delay 30 "$1"
  sleep 1
  for _ in 1 2 3; do
    xdotool key Return
    wait_for '^command pick_open_path ok' 5 && break
  done
}
