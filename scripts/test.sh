#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh              plain build in build/test
#   scripts/test.sh --sanitize   ASan+UBSan build in build/sanitize
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
dir=build/test; extra=()
if [ "${1:-}" = --sanitize ]; then
  dir=build/sanitize; extra=(-DHYDB_SANITIZE=ON)
fi
jobs=$(nproc)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
