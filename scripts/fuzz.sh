#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a while:
#   bash scripts/fuzz.sh <target> [seconds]      e.g. bash scripts/fuzz.sh json_reader 60
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
target="${1:?fuzz target name}"
seconds="${2:-60}"
# clang 16 implements what std::expected needs from libstdc++ 12 but does not announce it.
CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVORA_FUZZ=ON \
  -DKIVORA_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
cmake --build build/fuzz -j "${FUZZ_JOBS:-$(nproc)}" --target "${target}_fuzzer"
work="build/fuzz/corpus-${target}"
mkdir -p "$work"
exec "build/fuzz/fuzz/${target}_fuzzer" "$work" "fuzz/corpus/${target}" -max_total_time="$seconds"
