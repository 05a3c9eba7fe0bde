#!/usr/bin/env bash
# Seconds per scanned A4 page in the desktop program's WebKitGTK: "Scan document (OCR)" from the key press
# to the word review on the screen, on the page of bench/ocr_a4_page.py read at the recogniser's render
# scale 3 with English alone. The program runs under Xvfb pinned to the cores given (the goal is under
# 10 s a page on two cores); the screen is watched from another core. The first scan of a window starts
# the engine and loads its data; the median of the repeats is reported, with the first run given apart.
#
#   cmake --build build/release --target kivora_hooked kivora_screen_grab
#   bash bench/ocr_page_webkit.sh build/release/app/shell_gtk/kivora_hooked \
#     build/release/app/shell_gtk/kivora_screen_grab [REPEAT=3] [CORES=0,1] [WATCH_CORE=2]
#
# Run from the checkout root, on an otherwise idle machine; it is never part of CTest.
set -euo pipefail
program="$(realpath "$1")"
grab="$(realpath "$2")"
repeat="${3:-3}"
cores="${4:-0,1}"
watch_core="${5:-2}"
root="$(pwd)"
here="$root/app/shell_gtk/tests"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$here/program_env.sh"
mkdir -p "$work/docs"
/usr/bin/python3 "$root/bench/ocr_a4_page.py" "$work" "$work/docs/a4.pdf"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program="$1"; marker="$2"; doc="$3"; grab="$4"; here="$5"; work="$6"; repeat="$7"; cores="$8"; watch_core="$9"
taskset -c "$cores" "$program" "$doc" &
pid=$!
. "$here/wait_for_marker.sh"
watch() { taskset -c "$watch_core" "$@"; }
wait_for '^command read_file_bytes ok' 60 || fail "the document was not read"
main_window || fail "no window"
sleep 3
xdotool key ctrl+2
sleep 1
box="$((X + WIDTH / 4)) $((Y + HEIGHT / 4)) $((X + 3 * WIDTH / 4)) $((Y + HEIGHT))"
for n in $(seq 0 "$repeat"); do
  # The find field comes right after the Redact toolbar; backwards: the code list's toggle, then the scan.
  xdotool key ctrl+f
  sleep 1
  xdotool key shift+Tab shift+Tab
  start=$(date +%s.%N)
  xdotool key Return
  # The review's enabled "Mark … for redaction": searched in the middle of the window the first time,
  # then where it was.
  found=""
  until [ -n "$found" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    watch "$grab" "$work/shot.ppm" || continue
    found="$(watch python3 "$here/screen_pixels.py" "$work/shot.ppm" find 29 78 216 $box || true)"
  done
  end=$(date +%s.%N)
  echo "scan $n $(echo "$end - $start" | bc) at $found"
  read -r mx my <<<"$found"
  box="$((mx - 20)) $((my - 6)) $((mx + 20)) $((my + 6))"
  xdotool key Escape
  sleep 2
done
stop
exit 0
SESSION
chmod 700 "$work/session.sh"

xvfb-run -a -s "-screen 0 1400x1000x24" "$work/session.sh" "$program" "$marker" "$work/docs/a4.pdf" "$grab" \
  "$here" "$work" "$repeat" "$cores" "$watch_core" >"$work/out.log" 2>&1 || { grep -v dconf "$work/out.log"; exit 1; }
python3 - "$work/out.log" "$cores" <<'PY'
import re, statistics, sys
times = [float(t) for t in re.findall(r"^scan \d+ ([0-9.]+) at ", open(sys.argv[1]).read(), re.M)]
first, rest = times[0], times[1:]
print(f"A4 page at scale 3 in WebKitGTK on cores {sys.argv[2]}: first scan {first:.1f} s, then median "
      f"{statistics.median_low(rest):.1f} s over {len(rest)} (goal under 10 s)")
PY
