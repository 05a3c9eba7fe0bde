#!/usr/bin/env bash
# Runs PROGRAM [ARGS...] inside a private D-Bus session with a fresh, unlocked gnome-keyring holding the
# Secret Service, under the caller's HOME (the keyring's files go there), so that the user's own keyring
# is never touched.
set -euo pipefail
exec dbus-run-session -- bash -c '
  printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' bash "$@"
