#!/usr/bin/env bash
# Runs the real program under Xvfb and checks a tampered output the way a recipient does: an output sealed
# here by the redaction command (redact_command, the real dispatcher), one byte appended to it, then File,
# "Check a Redacted PDF…" and the native open dialog answered by typing the file's path. The Verify dialog
# must show the broken seal (its red head, #c62828); the screenshot is kept as verify-tampered.png in the
# folder given (or KIVORA_TEST_ARTIFACTS).
set -euo pipefail
program="$1"
grab="$2"
redact="$3"
artifacts="${KIVORA_TEST_ARTIFACTS:-${4:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
python3 "$here/large_text_pdf.py" "$work/docs/Letter.pdf"
# One region over "Kivora"; the output comes sealed with its report, as an export writes it.
echo '[{"page":0,"x":68,"y":142,"width":207,"height":67}]' >"$work/regions.json"
"$redact" "$work/docs/Letter.pdf" "$work/docs/sealed.pdf" "$work/regions.json" >"$work/redact.log" || true
cp "$work/docs/sealed.pdf" "$work/docs/Tampered.pdf"
printf '\n' >>"$work/docs/Tampered.pdf"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; tampered="$3"; grab="$4"; here="$5"; work="$6"
"$program" &
pid=$!
. "$here/wait_for_marker.sh"
wait_for '^command set_unsaved_state ok' 60 || fail "the front end did not start"
main_window || fail "no window"
# File, then from its end: "Exit", then "Check a Redacted PDF…" (Print is greyed out without a document).
xdotool mousemove --window "$window" 12 10 click 1
wait_for '^menu File shown:' 10 || fail "the File menu did not open"
xdotool key Up Up Return
choose_path "$tampered" pick_open_path || fail "the open dialog did not answer"
wait_for '^command verify_audit ok' 60 || fail "the file was not verified"
# The dialog, once drawn.
deadline=$((SECONDS + 20))
until "$grab" "$work/screen.ppm" && python3 "$here/screen_pixels.py" "$work/screen.ppm" find 198 40 40 0 0 1400 1000 >/dev/null; do
  [ $SECONDS -lt $deadline ] || break
  sleep 0.5
done
stop
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/Tampered.pdf" "$grab" "$here" "$work"

. "$here/smoke_checks.sh"
check "the redaction command sealed its output" grep -q '"all_passed"' "$work/redact.log"
check "the session ran to its end" test "$session_status" -eq 0
check "the tampered file was verified" grep -q '^command verify_audit ok' "$marker"
check "a screenshot was taken" test -s "$work/screen.ppm"
# The head of a broken seal: "Seal INVALID — report altered or unsigned" beside a red bar.
check "the Verify dialog shows the broken seal" quiet pixels "$work/screen.ppm" find 198 40 40 0 0 1400 1000
keep_screenshot "$work/screen.ppm" verify-tampered.png
report
