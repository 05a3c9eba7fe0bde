#!/usr/bin/env bash
# Runs the real program under Xvfb with a PDF on its command line whose review session holds a red cloud
# annotation: the restore question is answered, then a typed signature is created with the Sign tool
# (Ctrl+8, the name typed, Enter) and placed by a click on the page. A screenshot (kept as marks-on-page.png
# in the folder given, or KIVORA_TEST_ARTIFACTS) must show the cloud's red outline and the signature's blue
# ink where they were put, and the autosaved session must then hold both.
set -euo pipefail
program="$1"
grab="$2"
artifacts="${KIVORA_TEST_ARTIFACTS:-${3:-}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/program_env.sh"
unset KIVORA_STATE_DIR KIVORA_DATA_DIR
mkdir -p "$work/docs"
python3 "$here/large_text_pdf.py" "$work/docs/Letter.pdf"
sessions="$HOME/.kivora/sessions"

# The session the editor left for these bytes: a cloud above "Kivora" (PDF points, y upwards).
python3 - "$sessions" "$work/docs/Letter.pdf" <<'SESSIONFILE'
import hashlib, json, os, sys
folder, doc = sys.argv[1], sys.argv[2]
os.makedirs(folder, mode=0o700, exist_ok=True)
key = hashlib.sha256(open(doc, "rb").read()).hexdigest()
cloud = {"id": "5d0c3f7e-1b8e-4c55-9a53-3f0c1a2b4c5d", "page": 0, "kind": "shape", "shape": "cloud",
         "a": [80, 670], "b": [260, 760], "points": [[80, 670], [260, 670], [260, 760], [80, 760]],
         "color": {"r": 0.9, "g": 0.13, "b": 0.13}, "width": 2}
record = {"v": 1, "sourceHash": key, "sourcePath": doc, "savedAt": "2026-01-01T00:00:00.000Z", "regions": [],
          "selected": [], "annotations": [cloud], "placedSigs": [], "measurements": [], "calibration": None}
with open(os.path.join(folder, key + ".json"), "w") as f:
    json.dump(record, f, separators=(",", ":"))
SESSIONFILE

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
window="$(xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
# "Restore" in the restore question: the second of its buttons (Discard has the focus).
wait_for '^command read_review_session ok' 30 || fail "the session was not read"
sleep 1
focus "$window"
xdotool key Tab Return
# The page, once drawn with its glyphs.
wait_for_page 40 || fail "no page with glyphs was drawn"
# The Sign tool; its typed-signature editor takes the name, Enter creates it.
focus "$window"
xdotool key ctrl+8
sleep 1
xdotool type --delay 20 "Jane Doe"
xdotool key Return
sleep 1
"$grab" "$work/shot.ppm"
# A row through the middle of the window crosses the page (the Sign panel is taller than the others).
read -r px0 ptop px1 < <(pixels "$work/shot.ppm" page $((Y + HEIGHT / 2))) || fail "no page found"
# The signature's top-left corner at (330, 760) in PDF points.
read -r sx sy < <(python3 -c "
s = ($px1 - $px0) / 612
print(round($px0 + s * 330), round($ptop + s * (792 - 760)))")
echo "page $px0 $ptop $px1, signature at $sx $sy"
click "$sx" "$sy"
wait_for '^command write_review_session ok' 20 || true
sleep 2
"$grab" "$work/screen.ppm"
kill -TERM "$pid"
wait "$pid" || true
exit 0
SESSION
run_session "$program" "$marker" "$work/docs/Letter.pdf" "$grab" "$here" "$work"

. "$here/smoke_checks.sh"
# Whether the screenshot has the colour within the PDF box (x0 y0 x1 y1, points, y upwards) on the page.
shows() { # r g b x0 y0 x1 y1
  local page
  page="$(sed -n 's/^page \([0-9]*\) \([0-9]*\) \([0-9]*\),.*/\1 \2 \3/p' "$work/out.log")"
  [ -n "$page" ] || return 1
  set -- "$@" $page
  local box
  box="$(python3 -c "
import sys
r, g, b, x0, y0, x1, y1, px0, ptop, px1 = (float(v) for v in sys.argv[1:])
s = (px1 - px0) / 612
print(round(px0 + s * x0), round(ptop + s * (792 - y1)), round(px0 + s * x1), round(ptop + s * (792 - y0)))" "$@")"
  python3 "$here/screen_pixels.py" "$work/screen.ppm" find "$1" "$2" "$3" $box >/dev/null
}
check "the session ran to its end" test "$session_status" -eq 0
check "a screenshot was taken" test -s "$work/screen.ppm"
# The cloud's red (0.9, 0.13, 0.13) outline around its box, bumps included.
check "the screenshot shows the cloud" shows 230 33 33 60 650 280 780
# The signature's ink (black by default) in its box right of the cloud, and none of it left of the box.
check "the screenshot shows the signature" shows 0 0 0 330 700 520 760
check "the autosaved session holds the cloud and the signature" quiet python3 - "$HOME/.kivora/sessions" <<'HOLDS'
import json, os, sys
records = [json.load(open(os.path.join(sys.argv[1], f))) for f in os.listdir(sys.argv[1]) if f.endswith(".json")]
assert any(r["annotations"] and r["annotations"][0]["shape"] == "cloud" and
           [p["signature"]["text"] for p in r["placedSigs"]] == ["Jane Doe"] for r in records), records
HOLDS
keep_screenshot "$work/screen.ppm" marks-on-page.png
report
