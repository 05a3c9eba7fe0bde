#!/usr/bin/env bash
# Runs the real program under Xvfb with an image-only scan of a short letter and walks the scanned road with
# the default settings ("Make scanned pages searchable" on): "Scan document (OCR)" reads the page, a region is
# dragged over the tenant's surname (up to the ink of the words around it, as a hand does), "Apply & verify",
# "Export" in the first-export notice and the native save dialog. The first Apply & verify is cancelled by a
# click on the Cancel beside its progress bar while the recogniser reads: what it staged must be aborted and
# nothing written. The second runs to its end. Its output must be sealed and searchable:
# its reports are beside it, pdftotext reads the words away from the region and not the surname, no word
# PyMuPDF reads lies inside the region, the region is black where poppler and MuPDF draw the page, and the
# HTML audit page lists it. The screenshot of the result is kept as scan-export.png in the folder given (or
# KIVORA_TEST_ARTIFACTS).
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs" "$work/out"
/usr/bin/python3 "$here/../../../frontend/tests/browser/ocr/scanned_fixture.py" "$work/docs" \
  "Tenant Jane Doe signed" "the harbour lease today" >"$work/words.jsonl"
# The region a hand drags generously over the surname, in points from the page's top left: from the last
# letter of the first name to the first letter of the next word (their ink, not their advance), from 5 points
# above the line down to just above the letters of the line below.
read -r wx0 wtop wx1 wbottom < <(python3 - "$work/words.jsonl" <<'PY'
import json, sys
words = {w["text"]: w for w in map(json.loads, open(sys.argv[1]))}
doe, jane, signed, lease = words["Doe"], words["Jane"], words["signed"], words["lease"]
print(jane["x1"] - 4.5, 140 - doe["y1"] - 5, signed["x0"] + 1, 140 - lease["y1"] + 1.5)
PY
)

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"; box="$7"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
read -r wx0 wtop wx1 wbottom <<<"$box"

wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
main_window || fail "no window"
# The check run on opening puts its strip above the page when it ends.
wait_for '^command check_pdf ok' 60 || fail "the document was not checked"
sleep 2
# The Redact tool, then the find field right after its toolbar; backwards: the code list's toggle, then
# "Scan document (OCR)". With no language added the scan reads in English at once.
xdotool key ctrl+2
sleep 1
xdotool key ctrl+f
sleep 1
xdotool key shift+Tab shift+Tab Return
# The review of the words read: its blue "Mark … for redaction" in the middle of the window.
wait_review 300 "$work/shot.ppm" || fail "no word review"
# Away with the review (Escape, once it has the keys), the page left to draw the region on by hand.
for _ in $(seq 10); do
  focus "$window"
  xdotool key Escape
  sleep 1
  "$grab" "$work/shot.ppm"
  pixels "$work/shot.ppm" find 29 78 216 $((X + WIDTH / 4)) $((Y + HEIGHT / 2)) $((X + 3 * WIDTH / 4)) $((Y + HEIGHT)) >/dev/null || break
done
# The page, fitted to the width, reaches below the window: a row near the window's bottom crosses it.
read -r px0 ptop px1 < <(pixels "$work/shot.ppm" page $((Y + HEIGHT - 30))) || fail "no page found"
read -r rx0 ry0 rx1 ry1 < <(python3 -c "
s = ($px1 - $px0) / 360
print(round($px0 + s * $wx0), round($ptop + s * $wtop), round($px0 + s * $wx1), round($ptop + s * $wbottom))")
echo "page $px0 $ptop $px1, region $rx0 $ry0 $rx1 $ry1"
drag_region "$rx0" "$ry0" "$rx1" "$ry1"
apply_and_export "$ptop" "$work/out/Cancelled.redacted.pdf" || fail "the export to cancel did not start"
# The progress bar's green fill in the upper half of the window once the candidate's page is being read
# (looked for near the window's left edge only, to be quick); Cancel is the button just left of the bar.
wait_for '^command candidate_bytes ok' 120 || fail "no candidate was made"
bar=""
for _ in $(seq 100); do
  "$grab" "$work/shot.ppm" && bar="$(pixels "$work/shot.ppm" box 22 163 74 "$X" "$Y" $((X + 160)) $((Y + HEIGHT / 2)))" && break
  bar=""
done
[ -n "$bar" ] || fail "no progress bar while the page is read"
read -r bx0 by0 bx1 by1 <<<"$bar"
echo "progress bar $bar"
# The pointer is moved onto Cancel first; a click the busy page has not taken is given again, as a hand
# would, until the road stops or commits.
xdotool mousemove $((bx0 - 24)) $(((by0 + by1) / 2))
sleep 0.2
for _ in $(seq 20); do
  xdotool click 1
  wait_for '^command abort_\(candidate\|delivery\) ok' 2 && break
  grep -q '^command commit_delivery' "$marker" && break
done
grep -q '^command abort_\(candidate\|delivery\) ok' "$marker" || fail "Cancel aborted nothing"
sleep 2
grep -q '^command commit_delivery' "$marker" && fail "the cancelled export was committed"
ls "$work/out" | grep -q . && fail "the cancelled export wrote $(ls "$work/out")"
"$grab" "$work/shot.ppm"
pixels "$work/shot.ppm" find 22 163 74 "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT / 2)) >/dev/null && fail "the progress bar stayed after Cancel"
echo "cancelled: $(grep -c '^command abort_' "$marker") abort(s), nothing written"
# The first-export notice was answered: Apply & verify goes straight to the save dialog.
click_primary "$X" "$Y" $((X + WIDTH)) "$ptop" || fail "no Apply & verify button after Cancel"
focus_dialog || fail "no save dialog after Cancel"
xdotool key ctrl+a
xdotool type --delay 20 "$work/out/Letter.redacted.pdf"
xdotool key Return
# The candidate is read again for its text layer and the output read back: give both their time.
deadline=$((SECONDS + 420))
until grep -q '^command commit_delivery ok' "$marker" 2>/dev/null; do
  if [ $SECONDS -ge $deadline ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
  grep -Eq '^command (prepare_candidate|finalize_candidate|redact_pdf|commit_delivery) error' "$marker" && break
  sleep 1
done
# The output opens in place of the scan: the screenshot once its page is drawn again.
for _ in $(seq 20); do
  sleep 1
  "$grab" "$work/screen.ppm" && pixels "$work/screen.ppm" page $((Y + HEIGHT - 30)) >/dev/null 2>&1 && break
done
grep -q '^command commit_delivery ok' "$marker" || fail "nothing was committed: $(grep ' error' "$marker" | head -n1)"
stop
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/scanned.pdf" "$grab" "$here" "$work" "$wx0 $wtop $wx1 $wbottom"

out="$work/out/Letter.redacted.pdf"
. "$here/smoke_checks.sh"
# The judges of the outputs: no word inside a region, each region black where a renderer draws it.
judge() { /usr/bin/python3 "$here/journey_files.py" "$@"; }
check "the session ran to its end" test "$session_status" -eq 0
check "Cancel left nothing of the cancelled export" test ! -e "$work/out/Cancelled.redacted.pdf" -a ! -e "$work/out/Cancelled.redacted.pdf.audit.json"
check "the output and its reports are on disk" test -s "$out" -a -s "$out.audit.json" -a -s "$out.audit.html"
check "the output carries its report and seal" bash -c "qpdf --list-attachments '$out' | grep -c 'kivora-audit.json\|kivora-seal' | grep -qx 2"
check "qpdf finds the output sound" qpdf --check "$out"
check "the output is searchable away from the region" bash -c "pdftotext '$out' - | grep -Eq 'Tenant|harbour'"
check "pdftotext does not read the surname" bash -c "! pdftotext '$out' - | grep -q Doe"
check "no word PyMuPDF reads lies inside the region" judge inside "$out"
check "the HTML audit page lists the region" python3 - "$out.audit.html" <<'PY'
import re, sys
html = open(sys.argv[1]).read()
table = html.split("<h2>Regions</h2>", 1)[1].split("</table>", 1)[0] if "<h2>Regions</h2>" in html else ""
sys.exit(0 if re.search(r'<tr><td class="num">1</td><td>[^<]+</td><td>[0-9.]+, [0-9.]+</td>', table) else 1)
PY
check "the HTML audit page names the report and seal it carries" grep -q "the only embedded files are Kivora" "$out.audit.html"
check "poppler draws the region black" judge black "$out" pdftoppm
check "MuPDF draws the region black" judge black "$out" mutool
keep_screenshot "$work/screen.ppm" scan-export.png
report
