#!/usr/bin/env bash
# Runs the real program under Xvfb with a PDF on its command line and one agent proposal waiting for it in
# the exchange folder: while it runs, its presence record desktop.json carries its own process id; the
# inbox, opened from the Edit menu, lists the proposal (a screenshot of it is kept as proposals-inbox.png in
# the folder given, or KIVORA_TEST_ARTIFACTS); and after a normal exit no presence record is left.
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
unset KIVORA_STATE_DIR
mkdir -p "$work/docs"
python3 "$here/large_text_pdf.py" "$work/docs/Letter.pdf"
state="$HOME/.kivora"

# The proposal, as an agent tool leaves it.
python3 - "$state" "$work/docs/Letter.pdf" <<'AGENT'
import datetime, json, os, sys
folder = os.path.join(sys.argv[1], "proposals")
os.makedirs(folder, mode=0o700, exist_ok=True)
pid = "0a1b2c3d4e5f60718293a4b5"
now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
record = {"id": pid, "created_at": now, "client": {"name": "Claude", "version": "1.2"}, "tool": "redact_regions",
          "pdfPath": sys.argv[2], "outputPath": sys.argv[2] + ".redacted.pdf",
          "regions": [{"page": 0, "x": 72, "y": 700, "width": 160, "height": 14, "reason": "a person's name"},
                      {"page": 1, "x": 72, "y": 640, "width": 120, "height": 14, "reason": "an address"}],
          "status": "pending"}
with open(os.path.join(folder, pid + ".json"), "w") as f:
    json.dump(record, f)
AGENT

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"; state="$7"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
wait_for '^command proposals_list ok' 30 || fail "the proposal was not listed"
python3 - "$state/desktop.json" "$pid" <<'PRESENCE' || fail "desktop.json does not name this process"
import json, sys
record = json.load(open(sys.argv[1]))
assert list(record) == ["pid", "version", "accept_in_app", "updated_at"], record
assert record["pid"] == int(sys.argv[2]), record
PRESENCE
main_window || fail "no window"
# The Edit menu's last item, "Proposals from your AI…".
open_menu Edit || fail "the Edit menu did not open"
xdotool key Up Return
sleep 2
"$grab" "$work/screen.ppm"
kill -TERM "$pid"
wait "$pid" || true
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/Letter.pdf" "$grab" "$here" "$work" "$state"

. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "the program exited normally" grep -qx 'exit 0' "$marker"
check "no presence record is left after the exit" test ! -e "$state/desktop.json"
check "no temporary file is left in the state folder" test -z "$(find "$state" -name '.*.tmp-*')"
check "a screenshot was taken" test -s "$work/screen.ppm"
# The inbox's enabled "Accept 1 and redact" (#1d4ed8): the proposal is listed for the open document.
check "the inbox offers the proposal for acceptance" quiet python3 "$here/screen_pixels.py" "$work/screen.ppm" find 29 78 216 0 150 1400 1000
keep_screenshot "$work/screen.ppm" proposals-inbox.png
report
