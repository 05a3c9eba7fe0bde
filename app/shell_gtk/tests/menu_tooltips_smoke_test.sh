#!/usr/bin/env bash
# Runs the real program under Xvfb with a PDF on its command line and rests the pointer on a menu item that
# has a hint: the page's context menu (a right click on the page; "Select all" chosen with the keyboard
# first, so that the text items are live), the pointer on "Replace selected text…". The desktop draws an
# element's tooltip below it, over whatever is there; the items below the hovered one must look the same
# before and after the pointer rested, and the hint must show beside the menu instead (its dark face,
# #222). The screenshot is kept as menu-hint.png in the folder given (or KIVORA_TEST_ARTIFACTS).
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
python3 "$here/large_text_pdf.py" "$work/docs/Letter.pdf"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
main_window || fail "no window"
wait_for_page 40 || fail "no page with glyphs was drawn"
# The menu opens at the pointer, on the page's lower half; its first live item takes the focus.
px=$((X + WIDTH / 2)); py=$((Y + HEIGHT * 3 / 4 - 15))
click "$px" "$py"
sleep 0.5
xdotool click 3
sleep 1
xdotool key Return
sleep 1
xdotool click 3
sleep 1
# The pointer away from the menu, then on its second item (each item is about 24 pixels high).
xdotool mousemove $((px - 40)) $((py - 40))
sleep 1
"$grab" "$work/before.ppm" || fail "no screenshot"
xdotool mousemove $((px + 40)) $((py + 30))
sleep 0.1
xdotool mousemove $((px + 60)) $((py + 36))
sleep 3
"$grab" "$work/after.ppm" || fail "no screenshot"
echo "menu $px $py"
stop
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/Letter.pdf" "$grab" "$here" "$work"

. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
read -r _ px py < <(grep '^menu ' "$work/out.log" || echo "menu 0 0")
check "screenshots were taken" test -s "$work/before.ppm" -a -s "$work/after.ppm"
# Below the hovered item, over the menu's width and more: nothing came over the items.
covered="$(pixels "$work/before.ppm" differ "$work/after.ppm" "$px" $((py + 50)) $((px + 260)) $((py + 250)) || echo 99999)"
echo "pixels changed below the hovered item: $covered"
check "nothing covers the menu's items below the pointer" test "$covered" -lt 30
check "the hint shows beside the menu" quiet pixels "$work/after.ppm" find 34 34 34 $((px - 300)) $((py + 10)) $((px - 4)) $((py + 110))
keep_screenshot "$work/after.ppm" menu-hint.png
report
