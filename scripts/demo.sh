#!/usr/bin/env bash
# Builds the library and its tools, installs them into build/prefix and runs
# the demo application against the installed copy.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh demo
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DHYDB_TESTS=OFF -DHYDB_WINDOWS=OFF \
  -DCMAKE_INSTALL_PREFIX="$PWD/build/prefix" >/dev/null
cmake --build build/demo -j "$(nproc)"
cmake --install build/demo >/dev/null
if [ -x examples/run.sh ]; then
  exec examples/run.sh "$PWD/build/prefix"
fi
echo "libhydb installed in build/prefix"
