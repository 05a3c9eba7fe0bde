#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the unit tests of the normal build,
# the front end's tests (once it exists), then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer. CTest's summary of the sanitizer run is the last thing printed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs="$(nproc)"
export CTEST_PARALLEL_LEVEL="$jobs"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVORA_SANITIZE=ON -DKIVORA_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
cmake --build build/asan -j "$jobs"

if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build && npm test --silent)
fi

ctest --test-dir build/release --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
