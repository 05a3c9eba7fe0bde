#!/usr/bin/env bash
# Runs the real program under Xvfb through a new user's whole day, by keys and clicks (xdotool) in one
# session, with the default settings:
#   a two-page LibreOffice letter on the command line: Find shows where the client's name is; "Redact name
#   list…" removes it everywhere into a sealed output (confirmation, the first-export notice, the native
#   save dialog); on that output a region dragged by hand over the reference, "Apply & verify", a second
#   sealed output; File → "Check a Redacted PDF…" verifies it; Password-protect and Save write an AES-256 copy;
#   an image-only scan of the letter opened from File → Open: "Scan document (OCR)", the name marked
#   everywhere in the word review, "Apply & verify", a sealed searchable output;
#   an .eml message opened from File → Open, shown as a PDF, the name removed through the name list.
# Every output is judged after the session: the name gone for pdftotext and PyMuPDF, every other word of
# the letter kept (word lists against the source's), the scan's recognised-text layer searchable with no
# word inside a region, every region black where pdftoppm and mutool draw it. The screenshots of Find, the
# Verify dialog, the word review and the end are kept as journey-*.png in the folder given (or
# KIVORA_TEST_ARTIFACTS).
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
name=Harrington
password=Quay-Road-7
mkdir -p "$work/docs" "$work/out"
# The reference's box on the letter's first page, in points from its top left, and the page's width.
read -r refx0 reftop refx1 refbottom pagewidth < <(/usr/bin/python3 "$here/journey_files.py" make "$work/docs" "$name")

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; docs="$3"; grab="$4"; here="$5"; work="$6"; name="$7"; password="$8"; ref="$9"
out="$work/out"
"$program" "$docs/letter.pdf" &
pid=$!
. "$here/wait_for_marker.sh"
read -r refx0 reftop refx1 refbottom pagewidth <<<"$ref"
step() { echo "step $*"; }

# wait_page: waits up to 60 s for a page in view, its edges and top in `px0 ptop px1` (a row near the
# window's bottom crosses it), and the screenshot in $work/shot.ppm.
wait_page() {
  local deadline=$((SECONDS + 60))
  until "$grab" "$work/shot.ppm" && read -r px0 ptop px1 < <(pixels "$work/shot.ppm" page $((Y + HEIGHT - 30)) 2>/dev/null); do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}
# wait_page_settled: wait_page, until two looks a second apart find the page at the same place (a banner or
# panel that appears late on a loaded machine moves the page after the first look).
wait_page_settled() {
  local deadline=$((SECONDS + 60)) last=""
  while [ $SECONDS -lt $deadline ]; do
    wait_page || return 1
    [ "$last" = "$px0 $ptop $px1" ] && return 0
    last="$px0 $ptop $px1"
    sleep 1
  done
  return 1
}
# answer_save DIALOG PATH: PATH typed into the native save dialog's Name field (reached by Alt+N, its
# mnemonic, wherever the focus landed), then Return.
answer_save() {
  focus "$1"
  sleep 1
  xdotool key alt+n
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 20 "$2"
  xdotool key Return
}
# save_as PATH COMMITS: answers what an export asks after its start: the first-export notice (its blue
# Export over the page, only on the session's first export) and the native save dialog, given PATH; then
# waits up to 420 s until COMMITS deliveries were committed, failing at once on an error of the export road.
save_as() {
  local deadline=$((SECONDS + 60)) dialog="" at
  while [ -z "$dialog" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    dialog="$(xdotool search --onlyvisible --class kivora 2>/dev/null | grep -vx "$window" | head -n1 || true)"
    if [ -z "$dialog" ]; then
      "$grab" "$work/shot.ppm" && at="$(pixels "$work/shot.ppm" find 29 78 216 "$X" $((Y + HEIGHT / 3)) $((X + WIDTH)) $((Y + HEIGHT)))" && click $at
      sleep 0.5
    fi
  done
  answer_save "$dialog" "$1"
  deadline=$((SECONDS + 420))
  until [ "$(count '^command commit_delivery ok')" -ge "$2" ]; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    grep -Eq '^command (redact_pdf|prepare_candidate|finalize_candidate|commit_delivery) error' "$marker" && return 1
    sleep 0.5
  done
}
# name_list NAME PATH COMMITS: the Redact tool's "Redact name list…" (backwards from the find field: the
# codes toggle, "Scan document (OCR)", then it), NAME typed after the profile choice and "Manage…", "Find
# matches" after the case and word toggles and the name's replacement field, then the run button two
# further on; the confirmation's OK, and the output saved as PATH.
name_list() {
  xdotool key ctrl+2
  sleep 1
  xdotool key ctrl+f
  sleep 1
  xdotool key shift+Tab shift+Tab shift+Tab Return
  sleep 1.5
  xdotool key Tab Tab
  xdotool type --delay 40 "$1"
  sleep 0.5
  xdotool key Tab Tab Tab Tab Return
  # The search reads the open document in the page, and its end reaches no marker: its row of the name
  # shows, dark text in the dialog's blank middle below the names field.
  local deadline=$((SECONDS + 30))
  until "$grab" "$work/shot.ppm" && pixels "$work/shot.ppm" dark $((X + WIDTH / 4)) $((Y + 2 * HEIGHT / 5)) $((X + 3 * WIDTH / 4)) $((Y + 3 * HEIGHT / 5)) |
    python3 -c "import sys; sys.exit(float(sys.stdin.read()) < 0.001)"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
  sleep 0.5
  xdotool key Tab Tab Return
  sleep 1.5
  xdotool key Tab Return
  save_as "$2" "$3"
}
# no_dialog: the program's native dialogs are all closed.
no_dialog() { ! xdotool search --onlyvisible --class kivora 2>/dev/null | grep -qvx "$window"; }

# ---- The letter ----
step letter
wait_for '^command read_file_bytes ok' 60 || fail "the letter was not read"
main_window || fail "no window"
wait_for '^command check_pdf ok' 60 || fail "the letter was not checked"
wait_page_settled || fail "the letter's page was not drawn"
# Find: the active match's box (orange) over a page once the view has come to rest on it, looked at 4 and 8 s
# on (the search waits for typing to stop, then the view scrolls smoothly); "none" without one. The
# screenshot is kept as find-WHICH.ppm.
active_match() {
  local found=""
  for _ in 1 2; do
    sleep 4
    "$grab" "$work/find.ppm" || continue
    found="$(python3 "$here/find_bar_pixels.py" "$work/find.ppm" "$X" $((Y + HEIGHT / 5)) $((X + WIDTH)) $((Y + HEIGHT - 30)) | grep '^active' || true)"
    [ -n "$found" ] && break
  done
  cp "$work/find.ppm" "$work/find-$1.ppm" 2>/dev/null
  echo "${found:-none}"
}
step find
focus "$window"
xdotool key ctrl+f
sleep 1
xdotool type --delay 60 "$name"
echo "find $(active_match first)"
# Return twice: the third match, on the second page.
xdotool key Return Return
echo "find on page 2 $(active_match third)"
xdotool key Escape
sleep 0.5

step name list
name_list "$name" "$out/letter.names.pdf" 1 || fail "the name list's output was not committed"

# The output is the open document now: a region dragged over the reference on its first page.
step region
focus "$window"
xdotool key ctrl+2
sleep 1.5
# The output may open where the letter was last shown (Find's second page): the wheel over the page view
# brings the first page's top into view.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * 3 / 4))
for _ in $(seq 40); do xdotool click 4; done
sleep 1
wait_page_settled || fail "the output's page was not drawn"
read -r rx0 ry0 rx1 ry1 < <(python3 -c "
s = ($px1 - $px0) / $pagewidth
print(round($px0 + s * ($refx0 - 1)), round($ptop + s * ($reftop - 3)), round($px0 + s * ($refx1 + 1)), round($ptop + s * ($refbottom + 3)))")
echo "page $px0 $ptop $px1, region $rx0 $ry0 $rx1 $ry1"
[ "$ry1" -lt $((Y + HEIGHT - 40)) ] || fail "the reference is not in view"
drag_region "$rx0" "$ry0" "$rx1" "$ry1"
click_primary "$X" "$Y" $((X + WIDTH)) "$ptop" || fail "no Apply & verify button"
save_as "$out/letter.sealed.pdf" 2 || fail "the hand-drawn region's output was not committed"

# Verify: File, from its end past Exit and Print, "Check a Redacted PDF…".
step verify
focus "$window"
open_menu File || fail "the File menu did not open"
xdotool key Up Up Up Return
choose_path "$out/letter.sealed.pdf" pick_open_path || fail "the open dialog did not answer"
wait_for '^command verify_audit ok' 60 || fail "the sealed output was not verified"
verdict=none
for _ in $(seq 20); do
  sleep 0.5
  "$grab" "$work/verify.ppm" || continue
  # The dialog's head over the dimmed window: green for a valid seal, red for a broken one.
  if pixels "$work/verify.ppm" find 198 40 40 $((X + WIDTH / 5)) "$Y" $((X + 4 * WIDTH / 5)) $((Y + HEIGHT)) >/dev/null; then verdict=red; break; fi
  if pixels "$work/verify.ppm" find 31 138 59 $((X + WIDTH / 5)) "$Y" $((X + 4 * WIDTH / 5)) $((Y + HEIGHT)) >/dev/null; then verdict=green; break; fi
done
echo "verify $verdict"
xdotool key Escape
sleep 1

# Password-protect in the Redact toolbar: four stops after "Black bars" (Blank, the output name, Timestamp
# proof), its password field next; Save writes the protected copy. Then the option is turned off again.
step password
focus "$window"
xdotool key ctrl+2
sleep 1
"$grab" "$work/shot.ppm"
bars="$(pixels "$work/shot.ppm" bar 34 34 34 "$X" $((Y + 60)) $((X + WIDTH)) $((Y + 200)))" || fail "no Black bars button"
click $bars
xdotool key Tab Tab Tab Tab space
sleep 0.5
xdotool key Tab
xdotool type --delay 30 "$password"
sleep 0.5
saved=$(count '^command write_file_bytes ok')
xdotool key ctrl+s
dialog="$(dialog_window 30)" || fail "no save dialog for the protected copy"
answer_save "$dialog" "$out/letter.protected.pdf"
wait_count '^command write_file_bytes ok' $((saved + 1)) 60 || fail "the protected copy was not written"
sleep 1
focus "$window"
click $bars
xdotool key Tab Tab Tab Tab space
sleep 0.5

# ---- The scan ----
step scan
read=$(count '^command read_file_bytes ok')
xdotool key ctrl+o
choose_path "$docs/scanned.pdf" pick_open_path || fail "the open dialog did not answer"
wait_count '^command read_file_bytes ok' $((read + 1)) 60 || fail "the scan was not read"
focus "$window"
wait_page_settled || fail "the scan's page was not drawn"
# The Redact tool; backwards from the find field: the code list's toggle, then "Scan document (OCR)".
xdotool key ctrl+2
sleep 1
xdotool key ctrl+f
sleep 1
xdotool key shift+Tab shift+Tab Return
# The review of the words read: its blue "Mark … for redaction" in the middle of the window.
wait_review 300 "$work/review.ppm" || fail "no word review"
sleep 1
# From the review's first stop ("Advanced — redact a name/word everywhere it appears", closed): "Deselect
# all" two on, for what was pre-selected; back to the Advanced summary, opened, its field, the name, Return.
xdotool key Tab Tab Return
sleep 0.5
xdotool key shift+Tab shift+Tab Return
sleep 0.5
xdotool key Tab
xdotool type --delay 40 "$name"
xdotool key Return
sleep 1
"$grab" "$work/review.ppm"
click_primary $((X + WIDTH / 4)) $((Y + HEIGHT / 4)) $((X + 3 * WIDTH / 4)) $((Y + HEIGHT)) || fail "no Mark button"
sleep 1.5
wait_page_settled || fail "the scan's page did not come back"
click_primary "$X" "$Y" $((X + WIDTH)) "$ptop" || fail "no Apply & verify button for the scan"
save_as "$out/scanned.redacted.pdf" 3 || fail "the scan's output was not committed: $(grep ' error' "$marker" | head -n1)"

# ---- The e-mail ----
step mail
read=$(count '^command read_file_bytes ok')
focus "$window"
xdotool key ctrl+o
choose_path "$docs/message.eml" pick_open_path || fail "the open dialog did not answer"
wait_count '^command read_file_bytes ok' $((read + 1)) 60 || fail "the message was not read"
focus "$window"
wait_page_settled || fail "the message's page was not drawn"
# The e-mail notice's "dismiss" comes right before the find field: away with it first.
xdotool key ctrl+2
sleep 1
xdotool key ctrl+f
sleep 0.5
xdotool key shift+Tab Return
sleep 0.5
name_list "$name" "$out/message.redacted.pdf" 4 || fail "the message's output was not committed"
sleep 2
"$grab" "$work/end.ppm"
no_dialog || fail "a dialog is still open"
stop
exit 0
SESSION
run_session "$program" "$marker" "$work/docs" "$grab" "$here" "$work" "$name" "$password" \
  "$refx0 $reftop $refx1 $refbottom $pagewidth"

. "$here/smoke_checks.sh"
judge() { /usr/bin/python3 "$here/journey_files.py" "$@"; }
# The output, its reports beside it, sound for qpdf, carrying its report and seal.
sealed() {
  local attached
  test -s "$1" -a -s "$1.audit.json" -a -s "$1.audit.html" && qpdf --check "$1" >/dev/null &&
    attached="$(qpdf --list-attachments "$1")" && [[ "$attached" == *kivora-audit.json* && "$attached" == *kivora-seal* ]]
}
letter="$work/docs/letter.pdf"
out="$work/out"
check "the session ran to its end" test "$session_status" -eq 0
check "Find showed the first match on the page" grep -q '^find active' "$work/out.log"
check "Find showed the third match, on the second page" grep -q '^find on page 2 active' "$work/out.log"
check "the name list's output is sealed" sealed "$out/letter.names.pdf"
check "the name list removed the name and nothing else" judge kept "$letter" "$out/letter.names.pdf" "$name"
check "the name list's regions are black" judge black "$out/letter.names.pdf"
check "the hand-drawn region's output is sealed" sealed "$out/letter.sealed.pdf"
check "the region removed the reference and nothing else" judge kept "$letter" "$out/letter.sealed.pdf" "$name" WL-58213
check "the hand-drawn region is black" judge black "$out/letter.sealed.pdf"
check "Verify found the seal valid" grep -q '^verify green' "$work/out.log"
check "the protected copy needs its password, under AES-256" judge protected "$out/letter.protected.pdf" "$password"
check "the protected copy keeps every word but the removed ones" \
  judge kept "$letter" "$out/letter.protected.pdf" "$name" WL-58213 --password "$password"
check "the scan's output is sealed" sealed "$out/scanned.redacted.pdf"
check "the scan's output is searchable without the name or a word inside a region" \
  judge scanned "$letter" "$out/scanned.redacted.pdf" "$name"
check "the scan's regions are black" judge black "$out/scanned.redacted.pdf"
check "the message's output is sealed" sealed "$out/message.redacted.pdf"
check "the message keeps every word but the name" judge mail "$work/docs/message.eml" "$out/message.redacted.pdf" "$name"
check "the message's regions are black" judge black "$out/message.redacted.pdf"
keep_screenshot "$work/find-third.ppm" journey-find.png
keep_screenshot "$work/verify.ppm" journey-verify.png
keep_screenshot "$work/review.ppm" journey-review.png
keep_screenshot "$work/end.ppm" journey-end.png
[ "$failures" -eq 0 ] || grep -E '^(step|find|verify|page|FAILED)' "$work/out.log" || true
report
