#!/usr/bin/env bash
# Runs the real program under Xvfb with a document on its command line: the menu bar must hold the seven
# menus, a click on File must open a menu holding Open Recent, the document must reach the front end (it
# drains the queue at start-up), and the recent list must be stored owner-only.
set -euo pipefail
program="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
printf '%%PDF-1.4\n' >"$work/docs/Brief.PDF"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; here="$4"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
status=0
if wait_for '^command take_pending_open_paths ok' 60; then
  main_window || status=1
  open_menu File || status=1
  xdotool key Escape
else
  status=1
fi
kill -TERM "$pid"
wait "$pid" || status=1
exit $status
SESSION
run_session "$program" "$marker" "$work/docs/Brief.PDF" "$here"

data="$XDG_DATA_HOME/app.kivora"
. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "the menu bar holds the seven menus" \
  grep -qx 'menu bar: File, Edit, View, Tools, Pages, Window, Help' "$marker"
check "the File menu opened with Open Recent" grep -q '^menu File shown: Open…, Open Recent, -, ' "$marker"
check "the command-line document reached the front end" \
  grep -qxF "command take_pending_open_paths ok [\"$work/docs/Brief.PDF\"]" "$marker"
check "recent-files.json names the document" grep -qF "[\"$work/docs/Brief.PDF\"]" "$data/recent-files.json"
check "recent-files.json is owner-only" test "$(stat -c %a "$data/recent-files.json")" = 600
check "its folder is owner-only" test "$(stat -c %a "$data")" = 700
report
