#!/usr/bin/env bash
# Runs the real program under Xvfb and redacts a small folder the way a user does: "Redact a folder →" on the
# start screen, the source folder and then the output folder in the native chooser, a term typed into the
# setup dialog, Start and the first-export notice. The run screen after the complete run must show the
# complete production, and the outputs and the sealed record must be on disk; a screenshot of the screen is
# kept as folder-run-screen.png in the folder given (or KIVORA_TEST_ARTIFACTS).
# With "painted" as the fourth argument, the second letter also has a black box painted over an account
# number whose text stays under it: its output is produced, but its own release check does not pass, so the
# run screen must not show a clean production and must name that output (screenshot
# folder-run-painted-screen.png).
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
mode="${4:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
# Three sources: two with the term, one without; and an empty output folder.
mkdir -p "$work/matter" "$work/production"
python3 "$here/large_text_pdf.py" "$work/matter/letter-a.pdf"
second=letter-b
if [ "$mode" = painted ]; then
  second=letter-b-painted
  python3 "$here/large_text_pdf.py" "$work/matter/$second.pdf" painted
else
  cp "$work/matter/letter-a.pdf" "$work/matter/$second.pdf"
fi
python3 - "$work/matter/letter-a.pdf" "$work/matter/notes.pdf" <<'NOTERM'
import sys
data = open(sys.argv[1], "rb").read()
# The same page with another word of the same length, so the cross-reference offsets still hold.
open(sys.argv[2], "wb").write(data.replace(b"(confidential)", b"(quarterlyfig)"))
NOTERM

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; grab="$3"; here="$4"; work="$5"
"$program" &
pid=$!
. "$here/wait_for_marker.sh"
wait_for '^command list_recent_file_names' 60 || fail "the start screen did not come up"
main_window || fail "no window"
sleep 1
# The header's "Open" and "More ▾", the start screen's "Open a document", then "Redact a folder →".
for _ in 1 2 3 4; do xdotool key Tab; sleep 0.1; done
xdotool key Return
choose_path "$work/matter" pick_source_dir || fail "the source folder was not chosen"
wait_for '^command list_pdfs_under ok' 10 || fail "the folder was not listed"
sleep 1
# The setup dialog starts on "Choose…" for the output folder.
xdotool key Return
choose_path "$work/production" pick_save_dir || fail "the output folder was not chosen"
wait_for '^command read_batch_manifest ok' 20 || fail "the output folder was not planned"
sleep 1
xdotool windowfocus --sync "$window" 2>/dev/null || true
# "No matter" (no profile is stored), then the terms.
xdotool key Tab Tab
xdotool type --delay 40 "confidential"
sleep 1
click_primary "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT)) || fail "no Start button"
sleep 1
click_primary "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT)) || fail "no Export button in the notice"
wait_for '^command verify_batch_manifest ok' 120 || fail "the run did not finish with a verified record"
sleep 2
"$grab" "$work/screen.ppm"
stop
exit 0
SESSION
run_session "$program" "$marker" "$grab" "$here" "$work"

out="$work/production"
. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "two sealed outputs and the record are on disk" test -s "$out/letter-a.redacted.pdf" -a -s "$out/$second.redacted.pdf" \
  -a -s "$out/letter-a.redacted.pdf.audit.json" -a -s "$out/production-manifest.json"
check "the file without the term has no output" test ! -e "$out/notes.redacted.pdf"
check "the term is gone from the outputs" bash -c "! cat '$out'/*.pdf | grep -qa confidential && ! pdftotext '$out/letter-a.redacted.pdf' - | grep -q confidential"
check "the record lists every file" python3 -c "
import json, sys
m = json.JSONDecoder().raw_decode(open(sys.argv[1], encoding='utf-8', errors='replace').read())[0]
assert m['run']['status'] == 'complete', m['run']
assert [f['disposition'] for f in m['files']] == ['produced', 'produced', 'no_occurrences'], m['files']
passed = [f['output']['all_passed'] for f in m['files'][:2]]
assert passed == ([True, False] if sys.argv[2] == 'painted' else [True, True]), m['files']
" "$out/production-manifest.json" "$mode"
check "a screenshot was taken" test -s "$work/screen.ppm"
if [ "$mode" = painted ]; then
  # Not the "Complete production" look (pale green #e8f6ea, edge #1f8a3b), but the review look (#fff4e0,
  # edge #b36b00), and the summary names the output whose release check failed.
  check "the run screen does not show a clean production" bash -c "! python3 '$here/screen_pixels.py' '$work/screen.ppm' find 31 138 59 0 150 1400 500 >/dev/null"
  check "the banner has the review look's face" quiet python3 "$here/screen_pixels.py" "$work/screen.ppm" find 255 244 224 0 150 1400 500
  check "the banner has the review look's edge" quiet python3 "$here/screen_pixels.py" "$work/screen.ppm" find 179 107 0 0 150 1400 500
  check "the screen names the output to review" bash -c "tesseract '$work/screen.ppm' - 2>/dev/null | tr -d ' ' | grep -q 'letter-b-painted.redacted.pdfdidnotpass'"
  keep_screenshot "$work/screen.ppm" folder-run-painted-screen.png
else
  # The "Complete production" banner: its pale green face (#e8f6ea) and its green edge (#1f8a3b).
  check "the run screen shows the complete production" quiet python3 "$here/screen_pixels.py" "$work/screen.ppm" find 232 246 236 0 150 1400 500
  check "the banner has the complete look's edge" quiet python3 "$here/screen_pixels.py" "$work/screen.ppm" find 31 138 59 0 150 1400 500
  keep_screenshot "$work/screen.ppm" folder-run-screen.png
fi
report
