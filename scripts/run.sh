#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/app/shell_gtk/kivora ]; then
  echo "The Kivora desktop program does not exist yet; only its libraries and tests are built." >&2
  exit 1
fi
exec build/release/app/shell_gtk/kivora "$@"
