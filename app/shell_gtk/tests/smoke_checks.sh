# Sourced by the Xvfb smoke tests after their session, once `work` and `here` are set: the checks they
# count and the screenshot they keep.
failures=0
# check DESCRIPTION COMMAND...: runs the command and counts a failure, saying so, when it fails.
check() {
  local what="$1"; shift
  if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# quiet COMMAND...: the command without its output.
quiet() { "$@" >/dev/null; }
# pixels SHOT ARGS...: screen_pixels.py on a screenshot.
pixels() { python3 "$here/screen_pixels.py" "$@"; }
# keep_screenshot SHOT.ppm NAME.png FOLDER: keeps the screenshot as a PNG in the folder, when both are there.
keep_screenshot() {
  if [ -s "$1" ] && [ -n "$3" ]; then
    mkdir -p "$3"
    python3 "$here/ppm_to_png.py" "$1" "$3/$2"
  fi
}
# finish: shows the marker and the session's log after a failure, prints the tally and answers it.
finish() {
  if [ "$failures" -ne 0 ]; then cat "$marker" 2>/dev/null || true; cat "$work/out.log"; fi
  echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
  [ "$failures" -eq 0 ]
}
