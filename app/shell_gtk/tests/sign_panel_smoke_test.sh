#!/usr/bin/env bash
# Runs the real program under Xvfb, in a private D-Bus session with an unlocked keyring, with a PDF on its
# command line: the sign panel opened from the Tools menu (whose item then carries its check mark), a key
# and certificate made by `openssl req` pasted into it and imported into the keyring, and the panel after
# the import in a screenshot kept as sign-panel.png in the folder given (or KIVORA_TEST_ARTIFACTS).
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
python3 "$here/large_text_pdf.py" "$work/docs/Letter.pdf"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Smoke Test Signer" \
  -keyout "$work/signer.key" -out "$work/signer.crt" 2>/dev/null

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
main_window || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "$X $Y $WIDTH $HEIGHT" >"$work/geometry"
sleep 1
# The Tools menu's last item, "Sign Document (PAdES)…", opens the panel; the menu shown again carries its mark.
open_menu Tools || fail "the Tools menu did not open"
xdotool key Up Return
sleep 1
open_menu Tools || fail "the Tools menu did not open again"
xdotool key Escape
# From the page, the last fields of the window are the panel's key and, before it, its certificate chain.
# Typed line by line: a line feed typed as text does not reach the field as a new line.
type_lines() { while IFS= read -r line; do xdotool type --delay 2 -- "$line"; xdotool key Return; done <"$1"; }
xdotool key shift+Tab shift+Tab
type_lines "$work/signer.crt"
xdotool key Tab
type_lines "$work/signer.key"
# The web view is let catch up with the typed lines first: the shell sees the Return on the Import button
# when it is pressed, and the import counts as asked for only while that key press is fresh.
sleep 5
xdotool key Tab Return
# The import is asked for by the key press alone (no click in the window), and the program asks itself
# before it changes the keys; only a click on its first button imports.
wait_for '^message box Import this signing certificate?: Import, Cancel' 30 || fail "the import was not confirmed natively"
# What the person goes on typing into the page answers nothing: neither at once nor once the box is ready.
xdotool type --delay 20 'john smith'
xdotool key Return
wait_for '^message box ready: Import at ' 10 || fail "the box never took answers"
xdotool type --delay 20 'john smith'
xdotool key Return space KP_Enter
sleep 1
grep -q '^command import_signing_certificate' "$marker" && fail "typed keys answered the box"
click_box_yes 5 || fail "the box's yes could not be clicked"
wait_for '^command import_signing_certificate ok' 30 || fail "the certificate was not imported"
sleep 1
"$grab" "$work/screen.ppm"
kill -TERM "$pid"
wait "$pid" || true
exit 0
SESSION
chmod 700 "$work/session.sh"

session_status=0
bash "$here/xvfb_run.sh" \
  bash "$here/../../../platform/tests/secret_service/with_unlocked_keyring.sh" \
  "$work/session.sh" "$program" "$marker" "$work/docs/Letter.pdf" "$grab" "$here" "$work" \
  >"$work/out.log" 2>&1 || session_status=$?

. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "the Tools menu first showed the sign item without its mark" \
  grep -qx 'menu Tools shown: .*, -, Sign Document (PAdES)…' "$marker"
check "the Tools menu then showed it checked" \
  grep -qx 'menu Tools shown: .*, -, Sign Document (PAdES)… (checked)' "$marker"
check "the import was answered" grep -qx 'command import_signing_certificate ok' "$marker"
check "no key file was left beside the keyring" test -z "$(find "$HOME" -name 'kivora-signing-key.pkcs8.pem')"
check "a screenshot was taken" test -s "$work/screen.ppm"
# In the panel (the window's right 300 pixels, below the result strip): the heading and "Signing as …" are
# drawn, and where the two import fields stood there is nothing left.
dark_share() { # x0 y0 x1 y1 relative to the window's right edge and top
  local x y w h
  read -r x y w h <"$work/geometry" || return 1
  python3 "$here/screen_pixels.py" "$work/screen.ppm" dark $((x + w - $1)) $((y + $2)) $((x + w - $3)) $((y + $4))
}
above() { python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$@"; }
check "the panel shows its heading and signer" above "$(dark_share 290 230 10 330)" 0.01
check "the import fields are gone" above 0.0005 "$(dark_share 290 430 10 650)"
keep_screenshot "$work/screen.ppm" sign-panel.png
report
