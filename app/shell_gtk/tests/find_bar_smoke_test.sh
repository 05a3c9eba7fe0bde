#!/usr/bin/env bash
# Runs the real program under Xvfb with a page that carries one word three times, opens the find bar with
# Ctrl+F and types the word (xdotool). The screenshot must show three match boxes, the first one active,
# each over its word where the page draws it: the word's left edge and width and the lines' spacing from
# the file, scaled as the page is shown. (The bar's counter reads "1/3" in the screenshot kept with
# KIVORA_KEEP_TEST_FILES.)
set -euo pipefail
program="$1"
grab="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
mkdir -p "$work/docs"
# "Kivora" three times in 48-point Helvetica Bold, at 72 points from the left, 90 points apart (the boxes
# do not meet).
python3 - "$work/docs/Three.pdf" <<'PY'
import sys
content = b"BT /F1 48 Tf 72 486 Td (Kivora) Tj 0 -90 Td (Kivora) Tj 0 -90 Td (Kivora) Tj ET"
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
]
out = bytearray(b"%PDF-1.7\n")
offsets = []
for i, o in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for off in offsets:
    out += b"%010d 00000 n \n" % off
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"

wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
main_window || fail "no window"
# The page, once laid out (the words lie below the first view; the search brings them up).
deadline=$((SECONDS + 40))
until "$grab" "$work/shot.ppm" && python3 "$here/screen_pixels.py" "$work/shot.ppm" page $((Y + HEIGHT - 40)) >/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "no page was drawn"
  sleep 1
done
sleep 2
focus "$window"
sleep 0.5
xdotool key ctrl+f
sleep 1
xdotool type --delay 80 "Kivora"
# The search waits for typing to stop, then the view scrolls smoothly to the match's page.
sleep 4
"$grab" "$work/found.ppm" || fail "no screenshot"
read -r px0 _ px1 < <(python3 "$here/screen_pixels.py" "$work/found.ppm" page $((Y + HEIGHT - 40))) || fail "no page found"
echo "page $px0 $px1"
python3 "$here/find_bar_pixels.py" "$work/found.ppm" "$X" $((Y + HEIGHT / 5)) $((X + WIDTH)) $((Y + HEIGHT)) | sed 's/^/box /'
stop
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/Three.pdf" "$grab" "$here" "$work"

. "$here/smoke_checks.sh"
check "the session ran to its end" test "$session_status" -eq 0
# "Kivora" in 48-point Helvetica Bold is 149.4 points wide; the boxes reach about a point beyond it.
check "three boxes over the three words, the first one active" python3 - "$work/out.log" <<'PY'
import re, sys
log = open(sys.argv[1]).read()
page = re.search(r"^page (\d+) (\d+)$", log, re.M)
boxes = [(m[1], *map(int, m.groups()[1:])) for m in re.finditer(r"^box (active|other) (\d+) (\d+) (\d+) (\d+)$", log, re.M)]
print(boxes)
if not page or len(boxes) != 3:
    sys.exit(1)
x0, x1 = int(page[1]), int(page[2])
s = (x1 - x0) / 612
ok = [b[0] for b in boxes] == ["active", "other", "other"]
for kind, bx0, by0, bx1, by1 in boxes:
    ok &= abs(bx0 - (x0 + 72 * s)) <= 2 * s + 3 and abs(bx1 - (x0 + 221.4 * s)) <= 2 * s + 3
tops = [b[2] for b in boxes]
ok &= all(abs((b - a) - 90 * s) <= 4 for a, b in zip(tops, tops[1:]))
sys.exit(0 if ok else 1)
PY
report
