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

# focus_main_window: finds the program's main window (sets `window`) and gives it the keyboard focus; keys
# go to the focused window (events sent to a window are ignored by GTK), and there is no window manager.
focus_main_window() {
  window="$(xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}
