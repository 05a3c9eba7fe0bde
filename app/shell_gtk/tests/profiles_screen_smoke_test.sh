#!/usr/bin/env bash
# Runs the real program under Xvfb with a PDF on its command line and a stored matter profile, and opens the
# matter profiles screen the way a user does from the keyboard: the Redact tool, then "Manage profiles…" of
# the Matter choice on its toolbar (reached backwards from the find field, which follows the toolbar), the
# stored profile, and an edit of its name. The screenshot must show the screen with the profile's terms and
# its unsaved change; it is kept as matter-profiles-screen.png in the folder given (or KIVORA_TEST_ARTIFACTS).
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
python3 "$here/large_text_pdf.py" "$work/docs/Letter.pdf"

# A stored profile, as the store writes one: compact JSON in <id>.json, owner-only.
mkdir -m 700 "$work/data" "$work/data/profiles"
python3 - "$work/data/profiles" <<'PROFILE'
import json, os, sys
pid = "3f2b8c1e-5d4a-4b7e-9c1f-2a6d8e0b7c45"
profile = {
    "schema": "kivora.matter-profile/v1", "id": pid, "name": "Harbour matter", "salt": "ab" * 32,
    "terms": [
        {"text": "Jane Citizen", "aliases": ["J. Citizen"], "case_sensitive": False, "whole_word": True,
         "regex": False, "label": "Person A", "code": "PII"},
        {"text": "Harbour Holdings", "aliases": [], "case_sensitive": False, "whole_word": True,
         "regex": False, "label": "", "code": ""},
    ],
    "exclusions": ["Harbour Court"], "defaults": {"code": "PII", "unlabelled": "blackbox"},
    "created_at": "2026-01-05T09:00:00Z", "updated_at": "2026-01-05T09:00:00Z",
}
path = os.path.join(sys.argv[1], pid + ".json")
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, json.dumps(profile, separators=(",", ":"), ensure_ascii=False).encode())
os.close(fd)
PROFILE

export KIVORA_DATA_DIR="$work/data"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
fail() { echo "FAILED: $*"; "$grab" "$work/end.ppm"; kill -TERM "$pid"; wait "$pid"; exit 1; }

wait_count '^command read_file_bytes ok' 1 60 || fail "the document was not read"
wait_count '^command matter_profiles_list ok' 1 30 || fail "the window did not list the profiles"
main_window || fail "no window"
sleep 3
# The Redact tool, then the find field, which comes right after its toolbar.
xdotool key ctrl+2
sleep 1
xdotool key ctrl+f
sleep 1
# Backwards: "Codes…" (the list toggle), "Scan document (OCR)", "Redact name list…", "Codes…", the default
# code, the Matter choice.
for _ in 1 2 3 4 5 6; do xdotool key shift+Tab; sleep 0.2; done
xdotool type --delay 60 "Manage"
wait_count '^command matter_profiles_list ok' 2 20 || fail "the profiles screen did not open"
sleep 1
# In the screen: "New profile", "Import…", then the stored profile; its name field comes next.
xdotool key Tab Tab Return
wait_count '^command matter_profile_get ok' 1 20 || fail "the profile was not read"
sleep 1
xdotool key Tab End
xdotool type --delay 40 " (edited)"
sleep 1
"$grab" "$work/screen.ppm"
kill -TERM "$pid"
wait "$pid" || true
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/Letter.pdf" "$grab" "$here" "$work"

pixels() { python3 "$here/screen_pixels.py" "$@"; }
. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "a screenshot was taken" test -s "$work/screen.ppm"
# The pressed "W" toggles of the profile's terms and its selected entry (#1a73e8), and the amber
# "Unsaved changes" (#8a5300) beside the buttons.
check "the screen shows the stored profile's terms" quiet pixels "$work/screen.ppm" find 26 115 232 0 0 1400 1000
check "the screen shows the unsaved change" quiet pixels "$work/screen.ppm" find 138 83 0 0 0 1400 1000
keep_screenshot "$work/screen.ppm" matter-profiles-screen.png
report
