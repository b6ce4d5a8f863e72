#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (installing it as root when
# missing) and runs the damage walk for SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y clang; else
    echo "clang is missing: sudo apt-get install clang" >&2; exit 1; fi
fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHYDB_FUZZ=ON -DHYDB_BENCH=OFF -DHYDB_WINDOWS=OFF -DHYDB_JNI=OFF >/dev/null
cmake --build build/fuzz -j6 --target fuzz_walk
corpus="$PWD/build/fuzz/corpus"   # absolute: the target changes directory
mkdir -p "$corpus"
build/fuzz/tests/harden/fuzz_walk -max_total_time="${1:-60}" -timeout=10 "$corpus"
