#!/usr/bin/env bash
# Runs the real program under Xvfb with a PDF on its command line and does the main job by hand: the Redact
# tool, a region dragged over the word "Kivora" (xdotool), "Apply & verify", "Export" in the
# first-export notice and the native save dialog answered by typing a new path. The output and its audit
# reports must be on disk with the word gone and "confidential" kept (pdftotext), and a screenshot must show the
# result banner and a black box where the region was.
set -euo pipefail
program="$1"
grab="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs" "$work/out"
python3 "$here/large_text_pdf.py" "$work/docs/Letter.pdf"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
fail() { echo "FAILED: $*"; "$grab" "$work/end.ppm"; kill -TERM "$pid"; wait "$pid"; exit 1; }

wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
window="$(xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
# The page, once drawn with its glyphs, fitted to the width.
wait_for_page 40 || fail "no page with glyphs was drawn"
# The Redact tool first: its toolbar moves the page down.
focus "$window"
xdotool key ctrl+2
sleep 2
"$grab" "$work/shot.ppm"
# A row near the window's bottom crosses the page below its text.
read -r px0 ptop px1 < <(pixels "$work/shot.ppm" page $((Y + HEIGHT - 30))) || fail "no page found"
# "Kivora" sits at x 72..271, y 146..205 (points from the top) on the 612-point-wide page.
read -r rx0 ry0 rx1 ry1 < <(python3 -c "
s = ($px1 - $px0) / 612
print(round($px0 + s * 68), round($ptop + s * 142), round($px0 + s * 275), round($ptop + s * 209))")
echo "page $px0 $ptop $px1, region $rx0 $ry0 $rx1 $ry1"
drag_region "$rx0" "$ry0" "$rx1" "$ry1"
apply_and_export "$ptop" "$work/out/Letter.redacted.pdf" || fail "the export did not start"
wait_for '^command commit_delivery ok' 120 || fail "nothing was committed"
# The output opens in place of the document, the page higher up (the banner replaced the Redact toolbar):
# the region's place from the page's new top, once the page is drawn.
deadline=$((SECONDS + 40))
box=0
while [ $SECONDS -lt $deadline ]; do
  sleep 1
  "$grab" "$work/after.ppm" || continue
  read -r _ atop _ < <(pixels "$work/after.ppm" page $((Y + HEIGHT - 30))) || continue
  shift_y=$((atop - ptop))
  box="$(pixels "$work/after.ppm" dark $((rx0 + 8)) $((ry0 + shift_y + 8)) $((rx1 - 8)) $((ry1 + shift_y - 8)))"
  python3 -c "import sys; sys.exit(float(sys.argv[1]) < 0.9)" "$box" && break
done
echo "box $box"
echo "banner $(pixels "$work/after.ppm" find 231 246 234 "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT / 2)) || echo none)"
kill -TERM "$pid"
wait "$pid" || true
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/Letter.pdf" "$grab" "$here" "$work"

out="$work/out/Letter.redacted.pdf"
. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "the output and its reports are on disk" test -s "$out" -a -s "$out.audit.json" -a -s "$out.audit.html"
check "the word under the region is gone" bash -c "! pdftotext '$out' - | grep -q Kivora"
check "the word outside it stays" bash -c "pdftotext '$out' - | grep -q confidential"
check "qpdf finds the output sound" qpdf --check "$out"
check "the screenshot shows a black box where the region was" \
  python3 -c "import re,sys; v=float(re.search(r'^box ([0-9.]+)', open(sys.argv[1]).read(), re.M).group(1)); sys.exit(v < 0.9)" "$work/out.log"
check "the screenshot shows the result banner" bash -c "grep -Eq '^banner [0-9]+ [0-9]+' '$work/out.log'"
report
