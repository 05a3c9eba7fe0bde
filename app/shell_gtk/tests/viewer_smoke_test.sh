#!/usr/bin/env bash
# Runs the real program under Xvfb with a PDF on its command line: the first page must be drawn (the dark
# pixels of its large glyphs in the document area of a screenshot); then, with a Redact region drawn
# (unsaved work), Ctrl+Q must bring up the native "Unsaved changes" message box with its three buttons, and
# Escape there must leave the program running.
set -euo pipefail
program="$1"
grab="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
# A one-page document with large black text in a standard font.
python3 "$here/large_text_pdf.py" "$work/docs/Letter.pdf"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
status=0
drawn=1
if wait_for '^command read_file_bytes ok' 60; then
  window="$(xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  deadline=$((SECONDS + 40))
  while [ $SECONDS -lt $deadline ]; do
    "$grab" "$work/shot.ppm" &&
      python3 "$here/viewer_pixels.py" "$work/shot.ppm" "$X" "$Y" "$WIDTH" "$HEIGHT" >"$work/pixels.txt" &&
      { drawn=0; break; }
    sleep 1
  done
  cat "$work/pixels.txt" || true
  [ $drawn -eq 0 ] || { echo "no page with glyphs was drawn"; status=1; }
  # Unsaved work: the Redact tool (its menu accelerator) and a drag across the page; then Ctrl+Q.
  # Keys go to the focused window (events sent to a window are ignored by GTK); there is no window manager.
  focus "$window"
  xdotool key ctrl+2
  sleep 0.5
  xdotool mousemove $((X + WIDTH / 2 - 150)) $((Y + HEIGHT / 2)) mousedown 1
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2 + 40))
  xdotool mousemove $((X + WIDTH / 2 + 150)) $((Y + HEIGHT / 2 + 60)) mouseup 1
  sleep 1
  "$grab" "$work/region.ppm" || true
  focus "$window"
  xdotool key ctrl+q
  if wait_for '^message box Unsaved changes:' 20; then
    xdotool search --sync --onlyvisible --name '^Unsaved changes$' >/dev/null || status=1
    xdotool key Escape
    sleep 1
  else
    echo "no message box was shown"; status=1
  fi
else
  status=1
fi
kill -TERM "$pid"
wait "$pid" || true
exit $status
SESSION
run_session "$program" "$marker" "$work/docs/Letter.pdf" "$grab" "$here" "$work"

. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "the page was drawn with its glyphs" grep -q '^dark ' "$work/out.log"
check "the box holds Save, Discard and Close, Cancel" \
  grep -qx 'message box Unsaved changes: Save, Discard and Close, Cancel' "$marker"
check "the program did not quit while the box stood or after Cancel" \
  bash -c "! grep -q '^command shell:process.exit' '$marker'"
report
