#!/usr/bin/env bash
# Runs the real program with a private home: first with the keystore purge switch, then under Xvfb until
# the front end has loaded and its first command was answered; then ends it with SIGTERM (an exit with a
# code, which runs the normal exit path) and checks the exit code, the recorded exit and the owner-only
# profile folder.
set -euo pipefail
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
marker="$work/marker"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
export KIVORA_TEST_MARKER="$marker" NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
unset DBUS_SESSION_BUS_ADDRESS

# The purge switch, as the first argument, ends at once without creating the profile folder. No Secret
# Service is reachable here, so the deletions fail, and an uninstaller must see that: the exit is 1.
purge_status=0
"$program" --kivora-uninstall-purge-keystore >"$work/purge.log" 2>&1 || purge_status=$?
if [ "$purge_status" -ne 1 ] || [ -e "$XDG_DATA_HOME/app.kivora" ] ||
   ! grep -q 'could not all be removed' "$work/purge.log"; then
  echo "the purge run exited $purge_status or created the data folder"; cat "$work/purge.log"
  echo "0 passed, 1 failed"; exit 1
fi

bash "$(dirname "${BASH_SOURCE[0]}")/xvfb_run.sh" "$program" >"$work/out.log" 2>&1 &
runner=$!

deadline=$((SECONDS + 60))
until grep -q '^command set_unsaved_state ok$' "$marker" 2>/dev/null; do
  if ! kill -0 "$runner" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
    echo "the front end did not call set_unsaved_state"; cat "$work/out.log"; cat "$marker" 2>/dev/null || true
    kill "$runner" 2>/dev/null || true
    echo "0 passed, 1 failed"; exit 1
  fi
  sleep 0.2
done

# The program itself (the child of xvfb_run.sh) gets SIGTERM.
pid="$(pgrep -P "$runner" -f "$program" | head -n1 || true)"
if [ -z "$pid" ]; then pid="$(pgrep -f "^$program" | head -n1)"; fi
kill -TERM "$pid"
status=0
wait "$runner" || status=$?

profile="$XDG_DATA_HOME/app.kivora/webview2"
failures=0
if [ "$status" -ne 0 ]; then echo "exit status $status"; failures=$((failures + 1)); fi
if ! grep -q '^exit 0$' "$marker"; then echo "no exit recorded"; failures=$((failures + 1)); fi
if [ "$(stat -c %a "$profile")" != "700" ]; then echo "profile folder is not 0700"; failures=$((failures + 1)); fi
if ! grep -q '^command shell:app.version ok$' "$marker"; then echo "app.version was not answered"; failures=$((failures + 1)); fi
if [ "$failures" -ne 0 ]; then cat "$marker"; cat "$work/out.log"; fi
echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]
