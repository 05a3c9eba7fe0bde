# Sourced by the session scripts of the Xvfb smoke tests, after they set `marker` (the program's test
# marker file), `pid` (the program started in the background), `here` (this folder), `grab` (the screen
# grabber) and `work` (the test's private folder).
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

# main_window: finds the program's window (waiting up to 30 s), sets `window` and its geometry (X, Y, WIDTH,
# HEIGHT) and gives it the focus; fails when there is none.
main_window() {
  window="$(timeout 30 xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
  [ -n "$window" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  focus "$window"
}

# wait_for_page SECONDS: waits until a screenshot ($work/shot.ppm) shows a page drawn with its glyphs in the
# window's box (X, Y, WIDTH, HEIGHT, as main_window sets them); fails when the seconds have passed.
wait_for_page() {
  local deadline=$((SECONDS + $1))
  until "$grab" "$work/shot.ppm" && python3 "$here/viewer_pixels.py" "$work/shot.ppm" "$X" "$Y" "$WIDTH" "$HEIGHT" >/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 1
  done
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
# focus_dialog: waits up to 20 s for the program's native dialog, sets `dialog` to it and gives it the focus.
focus_dialog() {
  dialog="$(dialog_window 20)" || return 1
  focus "$dialog"
  sleep 0.5
}
# choose_path PATH COMMAND: in the native file chooser the program opens, types PATH into the location
# field and presses Return until the marker says COMMAND answered. The chooser is taken to the home folder
# first: in its "Recent" view a folder chooser does not follow a typed location.
choose_path() {
  focus_dialog || return 1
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

# pixels SHOT.ppm WHAT ...: looks at a screenshot (screen_pixels.py).
pixels() { python3 "$here/screen_pixels.py" "$@"; }
# focus WINDOW: gives the window the keyboard, where the window manager allows.
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || true; }
click() { xdotool mousemove "$1" "$2" click 1; }
# click_box_yes SECONDS: once the program's message box takes answers (its "message box ready" line, at
# most SECONDS away), clicks its yes (the first button) where that line says it is.
click_box_yes() {
  wait_for '^message box ready: ' "$1" || return 1
  sleep 0.2
  click $(grep '^message box ready: ' "$marker" | tail -n1 | sed 's/.* at //')
}
# click_primary X0 Y0 X1 Y1: clicks the centre of the blue primary button in the box, waiting up to 20 s
# for it to show.
click_primary() {
  local deadline=$((SECONDS + 20)) at
  while [ $SECONDS -lt $deadline ]; do
    "$grab" "$work/shot.ppm" && at="$(pixels "$work/shot.ppm" find 29 78 216 "$@")" && { click $at; return 0; }
    sleep 0.5
  done
  return 1
}

# wait_review SECONDS SHOT: waits until the word review of a scan is on the screen (its blue "Mark … for
# redaction" in the middle of the window), its last screenshot in SHOT; fails when it has not come.
wait_review() {
  local deadline=$((SECONDS + $1))
  until "$grab" "$2" && pixels "$2" find 29 78 216 $((X + WIDTH / 4)) $((Y + HEIGHT / 4)) $((X + 3 * WIDTH / 4)) $((Y + HEIGHT)) >/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 1
  done
}

# open_menu TITLE: opens File by a click on the first menu title (the top left of `window`), then moves
# right along the bar to TITLE; fails unless TITLE is shown (once more than before) within 10 s.
open_menu() {
  local files titles title
  files="$(grep -c "^menu File shown:" "$marker" 2>/dev/null)"
  titles="$(grep -c "^menu $1 shown:" "$marker" 2>/dev/null)"
  xdotool mousemove --window "$window" 12 10 click 1
  shown_again File "${files:-0}" || return 1
  for title in File Edit View Tools Pages Window Help; do
    [ "$title" = "$1" ] && break
    xdotool key Right
  done
  shown_again "$1" "${titles:-0}"
}

# shown_again TITLE COUNT: waits up to 10 s for more than COUNT "menu TITLE shown:" lines.
shown_again() {
  local deadline=$((SECONDS + 10))
  until [ "$(grep -c "^menu $1 shown:" "$marker" 2>/dev/null)" -gt "$2" ]; do
    if [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.2
  done
}

# drag_region X0 Y0 X1 Y1: drags a region over the page with the first button, as a hand does.
drag_region() {
  xdotool mousemove "$1" "$2" mousedown 1
  xdotool mousemove $((($1 + $3) / 2)) $((($2 + $4) / 2))
  xdotool mousemove "$3" "$4" mouseup 1
  sleep 1
}
# apply_and_export TOP PATH: "Apply & verify" in the Redact toolbar above TOP (the page's top), "Export" in
# the first-export notice over the page, and PATH typed into the native save dialog; fails at the first step
# that does not come.
apply_and_export() {
  click_primary "$X" "$Y" $((X + WIDTH)) "$1" || { echo "no Apply & verify button"; return 1; }
  sleep 1
  click_primary "$X" "$1" $((X + WIDTH)) $((Y + HEIGHT)) || { echo "no Export button in the notice"; return 1; }
  focus_dialog || { echo "no save dialog"; return 1; }
  xdotool key ctrl+a
  xdotool type --delay 20 "$2"
  xdotool key Return
}
