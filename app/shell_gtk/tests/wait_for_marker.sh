# Sourced by the session scripts of the Xvfb smoke tests, after they set `marker` (the program's test
# marker file) and `pid` (the program started in the background).
# wait_for PATTERN SECONDS: waits until a line of the marker file matches PATTERN; fails as soon as the
# program has ended or the seconds have passed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -q "$1" "$marker" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.2
  done
}
