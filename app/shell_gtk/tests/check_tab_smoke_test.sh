#!/usr/bin/env bash
# Runs the real program under Xvfb and checks a known-bad file in a check tab, by hand: Settings (Ctrl+,)
# with "Always open PDFs in Edit" turned off from the keyboard, then Open (Ctrl+O) and the native file
# chooser answered by typing the file's path. The check must answer, and a screenshot must show the check
# tab in the Needs Review look (its banner's amber edge), the file never read into the editor.
set -euo pipefail
program="$1"
grab="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
# The known-bad set of the check battery; a comment with contents is one of its leak channels.
python3 "$here/../../../frontend/tests/browser/check_fixtures.py" "$work/docs"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" &
pid=$!
. "$here/wait_for_marker.sh"

# The start screen asks for the recent files once it is up.
wait_for '^command list_recent_file_names' 60 || fail "the start screen did not come up"
main_window || fail "no window"
sleep 1
# Settings opens with the focus on its close button; the check box comes after the five pane buttons and
# the file name template.
xdotool key ctrl+comma
sleep 1.5
for _ in 1 2 3 4 5 6 7; do xdotool key Tab; sleep 0.1; done
xdotool key space
sleep 0.5
xdotool key Escape
sleep 0.5
xdotool key ctrl+o
# The chooser's location field, then the path; Return again while the chooser is still up (its completion
# can take the first one).
choose_path "$doc" pick_open_path || fail "the document was not chosen in the open dialog"
wait_for '^command check_pdf ok' 120 || fail "the check did not answer"
# The answer reaches the screen on the next frames.
look=none
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ]; do
  sleep 1
  "$grab" "$work/check.ppm" || continue
  if at="$(pixels "$work/check.ppm" find 179 107 0 "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT)))"; then look="review $at"; break; fi
  if at="$(pixels "$work/check.ppm" find 198 40 40 "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT)))"; then look="blocking $at"; fi
done
echo "look $look"
stop
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/comment.pdf" "$grab" "$here" "$work"

. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
check "the file was checked, not opened in the editor" bash -c "grep -q '^command check_pdf ok' '$marker' && ! grep -q '^command read_file_bytes' '$marker'"
check "the screenshot shows the Needs Review look" bash -c "grep -Eq '^look review [0-9]+ [0-9]+' '$work/out.log'"
report
