# Sourced by the Xvfb smoke tests that drive the real program, after they set `here` (this folder): their
# private folder `work` (a new one, removed at exit unless KIVORA_KEEP_TEST_FILES is set), the marker file the program writes its test lines to, a private home and
# runtime folder, and the environment it runs in (pinned fonts, software drawing, no portal, and no session
# bus nor one started on demand: no keyring prompt, the signing key falls back to its file).
if [ -z "${work:-}" ]; then
  work="$(mktemp -d)"
  [ -n "${KIVORA_KEEP_TEST_FILES:-}" ] || trap 'rm -rf "$work"' EXIT
fi
marker="$work/marker"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
export KIVORA_TEST_MARKER="$marker" NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 GTK_USE_PORTAL=0
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
export FONTCONFIG_FILE="$here/../../../testing/fonts/fonts.conf"
export DBUS_SESSION_BUS_ADDRESS="disabled:"


# run_session ARG...: runs the test's $work/session.sh with these arguments on a new Xvfb server, its output
# in $work/out.log and its exit status in `session_status`.
run_session() {
  chmod 700 "$work/session.sh"
  session_status=0
  bash "$here/xvfb_run.sh" "$work/session.sh" "$@" >"$work/out.log" 2>&1 || session_status=$?
}
