# Sourced by the Xvfb smoke tests that drive the real program, after they set `work` (a new private folder)
# and `here` (this folder): the marker file the program writes its test lines to, a private home and
# runtime folder, and the environment it runs in (pinned fonts, software drawing, no portal, and no session
# bus nor one started on demand: no keyring prompt, the signing key falls back to its file).
marker="$work/marker"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
export KIVORA_TEST_MARKER="$marker" NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 GTK_USE_PORTAL=0
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
export FONTCONFIG_FILE="$here/../../../testing/fonts/fonts.conf"
export DBUS_SESSION_BUS_ADDRESS="disabled:"

