#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with a fresh, unlocked gnome-keyring, so that the
# Secret Service keystore is tested against the real service without touching the user's keyring.
#   secret_service_session.sh PROGRAM [ARGS...]
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/runtime"
export KIVORA_SECRET_SERVICE_TEST=1
exec bash "$(dirname "${BASH_SOURCE[0]}")/with_unlocked_keyring.sh" "$@"
