#!/usr/bin/env bash
# Runs the real program under Xvfb with a one-page PDF whose top carries a magenta band, opens the Pages
# panel (View > Page Thumbnails, by its accelerator) and turns the page right from the Pages menu. The
# screenshot must show the panel's thumbnail drawn from the rewritten bytes: the band, across the top of the
# thumbnail before, now runs down its right edge. The screenshot with the rotation notice still open is kept
# as pages-panel-rotated.png in the folder given (or KIVORA_TEST_ARTIFACTS).
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
python3 "$here/large_text_pdf.py" "$work/docs/Banded.pdf" bar

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
main_window || fail "no window"
sleep 2
# The panel's thumbnail (the magenta band left of the viewer) "X0 Y0 X1 Y1", or a failure while not drawn.
band_in() { python3 "$here/screen_pixels.py" "$1" box 255 0 255 0 0 255 1000; }
# Grabs the screen into $1 until the band's box passes the test $2 (wide or tall), for up to 30 s.
grab_until() {
  local i x0 y0 x1 y1
  for i in $(seq 60); do
    "$grab" "$1"
    if read -r x0 y0 x1 y1 <<<"$(band_in "$1" 2>/dev/null)"; then
      case "$2" in
        wide) [ $((x1 - x0)) -gt $((2 * (y1 - y0))) ] && return 0 ;;
        tall) [ $((y1 - y0)) -gt $((2 * (x1 - x0))) ] && return 0 ;;
      esac
    fi
    sleep 0.5
  done
  return 0 # the checks after the session judge the last grab
}
xdotool key ctrl+alt+1
sleep 2
grab_until "$work/before.ppm" wide
# The Pages menu (File, Edit, View, Tools, Pages), its second item "Rotate Page Right".
xdotool mousemove --window "$window" 12 10 click 1
wait_for '^menu File shown:' 10 || fail "the File menu did not open"
xdotool key Right Right Right Right
wait_for '^menu Pages shown:' 10 || fail "the Pages menu did not open"
xdotool key Down Down Return
sleep 4
"$grab" "$work/screen.ppm"
# The rotation notice dims the window; its OK button holds the focus.
xdotool key Return
sleep 1
grab_until "$work/after.ppm" tall
stop
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/Banded.pdf" "$grab" "$here" "$work"

. "$here/smoke_checks.sh"
# The band's box in the panel, left of the viewer (from 260 pixels on), as "X0 Y0 X1 Y1".
band() { pixels "$1" box 255 0 255 0 0 255 1000; }
upright() { read -r x0 y0 x1 y1 <<<"$(band "$work/before.ppm")" && [ $((x1 - x0)) -gt $((2 * (y1 - y0))) ]; }
# Down the right half of the thumbnail, whose width the band spanned before.
turned() {
  read -r bx0 _ bx1 _ <<<"$(band "$work/before.ppm")" && read -r x0 y0 x1 y1 <<<"$(band "$work/after.ppm")" &&
    [ $((y1 - y0)) -gt $((2 * (x1 - x0))) ] && [ $((2 * x0)) -gt $((bx0 + bx1)) ]
}
check "the session ran to its end" test "$session_status" -eq 0
check "screenshots were taken" test -s "$work/after.ppm"
check "the panel's thumbnail shows the band across the top before the rotation" upright
check "after turning right the thumbnail shows the band down its right edge" turned
keep_screenshot "$work/screen.ppm" pages-panel-rotated.png
if [ "$failures" -ne 0 ]; then
  band "$work/before.ppm" || true
  band "$work/after.ppm" || true
fi
report
