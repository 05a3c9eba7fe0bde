#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the front end's unit tests (Vitest), the
# normal build's tests (the browser tests against the loopback test server, the tests of the desktop program
# under Xvfb and the build guards, all registered with CTest), then the libraries' unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer. CTest's summary of the sanitizer run is the last thing
# printed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs="$(nproc)"
export CTEST_PARALLEL_LEVEL="$jobs"

# The compiler cache serves any clone of the repository on this machine: paths below the checkout are
# hashed relative to it, and the build folder's own path is left out of the hash.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# Line tables only (-g1): enough for sanitizer and debugger stack traces, and much less for the compiler
# and the linker to write than full debug information.
# The libraries' unit tests (with the probe's and the Secret Service ones) and the fuzz targets' seeds run in
# the sanitizer tree only, where a fault they reach is reported: running them twice would take a third of the
# time a two-core machine has, and the normal tree does not build what only they use. The sanitizer tree in
# turn leaves out the redaction command, which only the program's tests run. A developer's normal tree (the
# presets) builds and runs them all as before.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVORA_FUZZ_REPLAY_TESTS=OFF \
  -DKIVORA_UNIT_TESTS=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build/release -j "$jobs"

# The sanitizer tree is built at -Og: its tests run no slower than at -O1, and with UndefinedBehaviorSanitizer
# the compiler takes about a third less time over the whole tree. Its CTest runs each GoogleTest suite in one
# process of its test program (KIVORA_TESTS_PER_SUITE): starting a sanitizer-built program for each of some
# two thousand tests took a third of that run.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVORA_SANITIZE=ON -DKIVORA_BUILD_APP=OFF \
  -DKIVORA_TESTS_PER_SUITE=ON -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1"
cmake --build build/asan -j "$jobs"

# The release build above has built the front end (the program embeds it); its unit tests run here.
(cd frontend && npm test --silent)

ctest --test-dir build/release --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
# The sanitizer tree's CTest runs a GoogleTest suite a process, which passes with skipped tests in it: the
# tests skipped (a tool the test needs is missing) are named here.
grep -h '\[  SKIPPED \] [^0-9]' build/asan/Testing/Temporary/LastTest.log | sed 's/ ([0-9]* ms)$//' | sort -u || true
