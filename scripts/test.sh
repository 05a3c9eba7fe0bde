#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the front end's unit tests (Vitest), the
# normal build's tests (unit tests, the browser tests against the loopback test server and the smoke test
# of the desktop program under Xvfb, all registered with CTest), then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer. CTest's summary of the sanitizer run is the last thing
# printed.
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

# The release build above has built the front end (the program embeds it); its unit tests run here.
(cd frontend && npm test --silent)

ctest --test-dir build/release --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
