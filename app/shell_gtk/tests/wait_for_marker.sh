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

# main_window: finds the program's window (waiting up to 30 s), sets `window` and its geometry (X, Y, WIDTH,
# HEIGHT) and gives it the focus; fails when there is none.
main_window() {
  window="$(timeout 30 xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
  [ -n "$window" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# The steps below also need `window` (the program's window id) and `here`.
# dialog_window SECONDS: prints the id of the program's other visible window (a native dialog) once there is
# one; fails when none comes within the seconds.
dialog_window() {
  local deadline=$((SECONDS + $1)) dialog=""
  until [ -n "$dialog" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
    dialog="$(xdotool search --onlyvisible --class kivora 2>/dev/null | grep -vx "$window" | head -n1 || true)"
  done
  echo "$dialog"
}
# choose_path PATH COMMAND: in the native file chooser the program opens, types PATH into the location
# field and presses Return until the marker says COMMAND answered. The chooser is taken to the home folder
# first: in its "Recent" view a folder chooser does not follow a typed location.
choose_path() {
  local dialog
  dialog="$(dialog_window 20)" || return 1
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.5
  xdotool key alt+Home
  sleep 0.5
  xdotool key ctrl+l
  sleep 0.5
  xdotool type --delay 30 "$1"
  sleep 1
  for _ in 1 2 3; do
    xdotool key Return
    wait_for "^command $2 ok" 5 && return 0
  done
  return 1
}
# click_primary X0 Y0 X1 Y1: clicks the first primary (blue #1d4ed8) button seen in the box within 20 s.
click_primary() {
  local deadline=$((SECONDS + 20)) at
  while [ $SECONDS -lt $deadline ]; do
    "$grab" "$work/shot.ppm" && at="$(python3 "$here/screen_pixels.py" "$work/shot.ppm" find 29 78 216 "$@")" && {
      xdotool mousemove $at click 1
      return 0
    }
    sleep 0.5
  done
  return 1
}
