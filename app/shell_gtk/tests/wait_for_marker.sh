# Sourced by the session scripts of the Xvfb smoke tests, after they set `marker` (the program's test
# marker file) and `pid` (the program started in the background); the helpers that look at or type into
# the screen also use `window` (the program's window), `grab` (the screen grabber), `here` and `work`.
# wait_for PATTERN SECONDS: waits until a line of the marker file matches PATTERN; fails as soon as the
# program has ended or the seconds have passed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -q "$1" "$marker" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.2
  done
}

# count PATTERN: how many lines of the marker file match PATTERN.
count() { grep -c "$1" "$marker" 2>/dev/null || true; }
# wait_count PATTERN COUNT SECONDS: waits until COUNT lines match PATTERN, as wait_for.
wait_count() {
  local deadline=$((SECONDS + $3))
  until [ "$(count "$1")" -ge "$2" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.2
  done
}

# stop: ends the program, killing it when it has not ended 3 s after being asked.
stop() { kill -TERM "$pid" 2>/dev/null; sleep 3; kill -KILL "$pid" 2>/dev/null; wait "$pid"; }
# fail MESSAGE: says so, keeps a last screenshot (`grab`, `work`) and stops the program.
fail() { echo "FAILED: $*"; "$grab" "$work/end.ppm"; stop; exit 1; }

# click_primary X0 Y0 X1 Y1: clicks the centre of the blue primary button in the box, waiting up to 20 s for
# it to show.
click_primary() {
  local deadline=$((SECONDS + 20)) at
  while [ $SECONDS -lt $deadline ]; do
    "$grab" "$work/shot.ppm" && at="$(python3 "$here/screen_pixels.py" "$work/shot.ppm" find 29 78 216 "$@")" &&
      { xdotool mousemove $at click 1; return 0; }
    sleep 0.5
  done
  return 1
}

# find_window: sets `window` to the program's window and X, Y, WIDTH, HEIGHT to its place; fails without one.
find_window() {
  window="$(timeout 30 xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
  [ -n "$window" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

# focus_dialog: waits up to 20 s for a second window of the program (a native dialog), gives it the focus
# and sets `dialog` to it.
focus_dialog() {
  local deadline=$((SECONDS + 20))
  dialog=""
  until [ -n "$dialog" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
    dialog="$(xdotool search --onlyvisible --class kivora 2>/dev/null | grep -vx "$window" | head -n1 || true)"
  done
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.5
}

# answer_file_chooser PATH PATTERN: in the native file chooser that opens over the window, types PATH into
# its location field and presses Return until a marker line matches PATTERN (again while the chooser is
# still up: its completion can take the first one).
answer_file_chooser() {
  focus_dialog || return 1
  xdotool key ctrl+l
  sleep 0.5
  xdotool type --delay 30 "$1"
  sleep 1
  for _ in 1 2 3; do
    xdotool key Return
    wait_for "$2" 5 && return 0
  done
  return 1
}
