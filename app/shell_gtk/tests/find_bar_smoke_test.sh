#!/usr/bin/env bash
# Runs the real program under Xvfb with a PDF on its command line, opens the find bar with Ctrl+F and types
# a name the page holds three times: the page must show the match boxes, one of them active, in a screenshot
# (kept at $KIVORA_FIND_SHOT when that names a file, to see the bar's counter).
set -euo pipefail
program="$1"
grab="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
marker="$work/marker"
mkdir -p "$work/home" "$work/runtime" "$work/docs"
chmod 700 "$work/runtime"

# A one-page document with large black text in a standard font.
python3 - "$work/docs/Letter.pdf" <<'PY'
import sys
content = b"BT /F1 40 Tf 72 650 Td (Smith and Jones) Tj 0 -80 Td (Mr Smith signs) Tj 0 -80 Td (Smith pays) Tj ET"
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

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
export KIVORA_TEST_MARKER="$marker" NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
export FONTCONFIG_FILE="$here/../../../testing/fonts/fonts.conf"
unset DBUS_SESSION_BUS_ADDRESS

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"
"$program" "$doc" &
pid=$!
wait_for() { # pattern, seconds
  local deadline=$((SECONDS + $2))
  until grep -q "$1" "$marker" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.2
  done
}
status=1
if wait_for '^command read_file_bytes ok' 60; then
  window="$(xdotool search --sync --onlyvisible --name '^Kivora$' | head -n1)"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  sleep 2
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key ctrl+f
  sleep 1
  xdotool type --delay 60 Smith
  deadline=$((SECONDS + 40))
  while [ $SECONDS -lt $deadline ]; do
    sleep 1
    "$grab" "$work/shot.ppm" &&
      python3 "$here/find_pixels.py" "$work/shot.ppm" "$X" "$Y" "$WIDTH" "$HEIGHT" >"$work/pixels.txt" &&
      { status=0; break; }
  done
  cat "$work/pixels.txt" || true
fi
kill -TERM "$pid"
wait "$pid" || true
exit $status
SESSION
chmod 700 "$work/session.sh"

session_status=0
xvfb-run -a -s "-screen 0 1400x1000x24" "$work/session.sh" "$program" "$marker" "$work/docs/Letter.pdf" "$grab" \
  "$here" "$work" >"$work/out.log" 2>&1 || session_status=$?
if [ -n "${KIVORA_FIND_SHOT:-}" ] && [ -f "$work/shot.ppm" ]; then cp "$work/shot.ppm" "$KIVORA_FIND_SHOT"; fi

failures=0
check() { # description, command...
  local what="$1"; shift
  if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}
check "the session ran to its end" test "$session_status" -eq 0
check "three match boxes, one active, were drawn" grep -q '^matches ' "$work/out.log"
if [ "$failures" -ne 0 ]; then cat "$marker" 2>/dev/null || true; cat "$work/out.log"; fi
echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]
