#!/usr/bin/env bash
# Builds the Debian packages libhydb0, libhydb-dev and hydb-tools (Release,
# installed under /usr) into build/package/*.deb and lists them.
#   scripts/package.sh [BUILD_DIR]     default build/package
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/package}
scripts/deps.sh package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DHYDB_WERROR=ON -DHYDB_TESTS=OFF -DHYDB_WINDOWS=OFF -DHYDB_JNI=OFF -DHYDB_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target hydb hydb_cli
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/*.deb
