#!/usr/bin/env bash
# Runs the real program under Xvfb with a small scanned German page on its command line (a born-digital
# page rendered by pdftoppm and put back as an image-only page with PyMuPDF). Debian's German language file
# is added through Settings → OCR languages (the native file chooser, then Add), the page is scanned with
# German ticked in the picker, and the word review must show over the page (a screenshot of it is kept as
# word-review.png in the folder given, or KIVORA_TEST_ARTIFACTS). The program's load log must show the
# recogniser's worker and cores taken from /ocr/, the German data through the kivora-ocr scheme and nothing
# from anywhere else; Find must then find "Weiß" (English alone reads "Weifs") where the page shows it.
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
german=/usr/share/tesseract-ocr/5/tessdata/deu.traineddata
mkdir -p "$work/docs"
/usr/bin/python3 "$here/../../../frontend/tests/browser/ocr/scanned_fixture.py" "$work/docs" \
  "Mieter Jürgen Weiß zahlt" "die Straßenmiete pünktlich" >"$work/words.jsonl"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"; german="$7"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"

wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
main_window || fail "no window"
sleep 1
# Settings opens with the focus on its close button; "OCR languages" is the fourth pane button, and its
# "Add language file…" comes after the fifth.
xdotool key ctrl+comma
sleep 1.5
for _ in 1 2 3 4; do xdotool key Tab; sleep 0.1; done
xdotool key space
wait_for '^command ocr_languages_list ok' 10 || fail "the OCR languages pane did not open"
sleep 0.5
xdotool key Tab Tab space
choose_path "$german" ocr_language_pick_and_review || fail "the language file was not chosen"
# The review of the file opens with the focus on Cancel; Add comes next.
sleep 1
xdotool key Tab Return
wait_for '^command ocr_language_confirm_add ok' 20 || fail "the language file was not added"
sleep 0.5
xdotool key Escape
sleep 0.5
# The Redact tool, then the find field right after its toolbar; backwards: the code list's toggle, then
# "Scan document (OCR)".
xdotool key ctrl+2
sleep 1
xdotool key ctrl+f
sleep 1
listed=$(count '^command ocr_languages_list ok')
xdotool key shift+Tab shift+Tab Return
wait_count '^command ocr_languages_list ok' $((listed + 1)) 20 || fail "the scan did not ask for the languages"
# The picker: the German row takes the focus (English is ticked and disabled); Scan is the last button.
sleep 1
xdotool key space shift+Tab Return
# The review: its enabled "Mark … for redaction" in the middle of the window.
wait_for '^load kivora-ocr:' 60 || fail "no language data was asked for through the scheme"
found=""
deadline=$((SECONDS + 120))
until [ -n "$found" ]; do
  [ $SECONDS -lt $deadline ] || fail "no word review"
  sleep 1
  "$grab" "$work/screen.ppm" || continue
  found="$(pixels "$work/screen.ppm" find 29 78 216 $((X + WIDTH / 4)) $((Y + HEIGHT / 4)) $((X + 3 * WIDTH / 4)) $((Y + HEIGHT)) || true)"
done
sleep 1
"$grab" "$work/screen.ppm"
echo "review $found"
# Away with the review: it opened with the keys in it. Find searches the words read.
xdotool key Escape
sleep 1
xdotool key ctrl+f
sleep 1
xdotool type --delay 80 "Weiß"
sleep 4
"$grab" "$work/found.ppm" || fail "no screenshot"
boxes="$(python3 "$here/find_bar_pixels.py" "$work/found.ppm" "$X" $((Y + HEIGHT / 5)) $((X + WIDTH)) $((Y + HEIGHT)))"
echo "$boxes" | sed 's/^/box /'
# The page's edges from a row just under the box, in the blank band between the page's two lines.
read -r _ _ _ _ below <<<"$(echo "$boxes" | head -n1)"
read -r px0 _ px1 < <(pixels "$work/found.ppm" page $((${below:-0} + 8))) || fail "no page found"
echo "page $px0 $px1"
stop
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/scanned.pdf" "$grab" "$here" "$work" "$german"

. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "the review was on the screen" grep -q '^review [0-9]' "$work/out.log"
# Every load the page and its workers started: the program's own origin, the scheme, or data the page
# made itself; the recogniser's files only under /ocr/ and through the scheme, German through the scheme.
check "the recogniser loaded only the program's own files" python3 - "$marker" <<'PY'
import re, sys
loads = [l[5:].strip() for l in open(sys.argv[1]) if l.startswith("load ")]
own = ("kivora://localhost/", "kivora-ocr://localhost/", "blob:", "data:", "about:")
strangers = [u for u in loads if not u.startswith(own)]
engine = [u for u in loads if re.search(r"tesseract|traineddata|worker\.min\.js|\.wasm", u)]
misplaced = [u for u in engine if not u.startswith(("kivora://localhost/ocr/", "kivora-ocr://localhost/"))]
german = [u for u in engine if u.startswith("kivora-ocr://localhost/deu.traineddata")]
cores = [u for u in engine if u.startswith("kivora://localhost/ocr/") and "core" in u]
if strangers or misplaced or not german or not cores:
    print("\n".join(loads))
    sys.exit(1)
PY
# The words as the born-digital page had them: "Weiß" at x 151.8..198.4 on the 360-point-wide page.
check "Find finds Weiß where the page shows it" python3 - "$work/out.log" "$work/words.jsonl" <<'PY'
import json, re, sys
log = open(sys.argv[1]).read()
word = next(w for w in map(json.loads, open(sys.argv[2])) if w["text"] == "Weiß")
page = re.search(r"^page (\d+) (\d+)$", log, re.M)
boxes = [(m[1], *map(int, m.groups()[1:])) for m in re.finditer(r"^box (active|other) (\d+) (\d+) (\d+) (\d+)$", log, re.M)]
print(page and page.groups(), boxes)
if not page or len(boxes) != 1 or boxes[0][0] != "active":
    sys.exit(1)
x0, x1 = int(page[1]), int(page[2])
s = (x1 - x0) / 360
_, bx0, _, bx1, _ = boxes[0]
sys.exit(0 if abs(bx0 - (x0 + word["x0"] * s)) <= 3 * s + 3 and abs(bx1 - (x0 + word["x1"] * s)) <= 3 * s + 3 else 1)
PY
keep_screenshot "$work/screen.ppm" word-review.png
report
