#!/usr/bin/env bash
# Builds the library and its tools, installs them into build/prefix and runs
# the demo application against the installed copy.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh demo
# Only what the demo needs: the library and the hydb program (no tests,
# Windows programs, JNI library or benchmarks).
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DHYDB_TESTS=OFF -DHYDB_WINDOWS=OFF \
  -DHYDB_JNI=OFF -DHYDB_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$PWD/build/prefix" >/dev/null
cmake --build build/demo -j "$(nproc)" --target hydb hydb_cli
cmake --install build/demo/engine >/dev/null
cmake --install build/demo/tools/hydb >/dev/null
if [ -x examples/run.sh ]; then
  exec examples/run.sh "$PWD/build/prefix"
fi
echo "libhydb installed in build/prefix"
