#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a while:
#   bash scripts/fuzz.sh <target> [seconds]      e.g. bash scripts/fuzz.sh json_reader 60
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
target="${1:?fuzz target name}"
seconds="${2:-60}"
# A target written in JavaScript (fuzz/<target>_fuzz.mjs) fuzzes front-end code in Node.
if [[ -f "fuzz/${target}_fuzz.mjs" ]]; then
  [[ -d frontend/node_modules ]] || (cd frontend && npm ci)
  exec node "fuzz/${target}_fuzz.mjs" "$seconds"
fi
# What clang needs to read the standard library comes from cmake/kivora.cmake, as for every clang tree;
# the test clang_guard of the normal tree keeps these files compiling with clang.
CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVORA_FUZZ=ON \
  -DKIVORA_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
cmake --build build/fuzz -j "${FUZZ_JOBS:-$(nproc)}" --target "${target}_fuzzer"
work="build/fuzz/corpus-${target}"
mkdir -p "$work"
seeds="$(cat "build/fuzz/fuzz/${target}_corpus.txt")"
exec "build/fuzz/fuzz/${target}_fuzzer" "$work" "$seeds" -max_total_time="$seconds"
