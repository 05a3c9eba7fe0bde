# Sourced by the Xvfb smoke tests once their session has run, with `marker`, `work` (holding the session's
# out.log) and `here` set: `check` runs one check and counts its failure, `keep_screenshot` keeps a
# screenshot as a PNG in `artifacts` (when set), and `report` prints the marker and the log (GSettings noise
# left out) after a failure, then the tally, and answers whether every check passed.
failures=0
quiet() { "$@" >/dev/null; }
# pixels SHOT ARGS...: screen_pixels.py on a screenshot.
pixels() { python3 "$here/screen_pixels.py" "$@"; }
check() { # description, command...
  local what="$1"; shift
  if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}
keep_screenshot() { # screenshot.ppm, name.png
  if [ -s "$1" ] && [ -n "${artifacts:-}" ]; then
    mkdir -p "$artifacts"
    python3 "$here/ppm_to_png.py" "$1" "$artifacts/$2"
  fi
}
report() {
  if [ "$failures" -ne 0 ]; then cat "$marker" 2>/dev/null || true; grep -v dconf "$work/out.log" 2>/dev/null || true; fi
  echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
  [ "$failures" -eq 0 ]
}
