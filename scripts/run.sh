#!/usr/bin/env bash
# Sets up the machine, builds the program (the front end included) and starts it. Arguments are passed to
# the program: PDF or EML paths to open.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"
exec build/release/app/shell_gtk/kivora "$@"
