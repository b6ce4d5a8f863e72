#!/usr/bin/env bash
# Builds and runs the tests, with warnings as errors.
#   scripts/test.sh              everything, plain build in build/test
#   scripts/test.sh --sanitize   everything, ASan+UBSan build in build/sanitize
#   scripts/test.sh --engine     only the engine, its tools and examples (no
#                                Wine, JDK or benchmark peers needed), in
#                                build/engine
#   scripts/test.sh --release    the same as --engine, Release build in
#                                build/release
#   scripts/test.sh --ppc        the engine's suite cross-built for 32-bit
#                                big-endian PowerPC and run under qemu-ppc,
#                                in build/ppc (with the host's hydb built in
#                                build/engine for the byte-order round trip;
#                                without the installed-copy
#                                tests and the layer check)
#   scripts/test.sh --package    builds the Debian packages (scripts/package.sh,
#                                build/package), unpacks them into a clean
#                                tree and builds and runs programs against it
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
engine_only=(-DHYDB_WINDOWS=OFF -DHYDB_JNI=OFF -DHYDB_BENCH=OFF)
if [ "$mode" = --package ]; then
  scripts/package.sh build/package
  exec bash tests/package/check_debs.sh build/package
fi
if [ "$mode" = --ppc ]; then
  scripts/deps.sh ppc
  # The build machine's own hydb, for the round trip between byte orders
  # (CrossOrder.RoundTrip).
  cmake -S . -B build/engine -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHYDB_WERROR=ON \
    "${engine_only[@]}" >/dev/null
  cmake --build build/engine -j "$(nproc)" --target hydb_cli
  cmake -S . -B build/ppc -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHYDB_WERROR=ON "${engine_only[@]}" \
    -DHYDB_HOST_HYDB="$PWD/build/engine/tools/hydb/hydb" >/dev/null
  cmake --build build/ppc -j "$(nproc)"
  # Programs the tests start run under qemu too (hydb_target_runner). Left
  # to the native builds: the installed-copy tests (they build and run host
  # programs against the installation) and the layer check (it reads the
  # object files with host tools). The crash sweeps in exclusive and shared
  # mode and the multi-process stress tests, whose byte-order content is
  # the one-user sweeps' and the lock managers' own tests', run in the
  # native suites only, to keep emulated time down.
  exec ctest --test-dir build/ppc --output-on-failure -j "$(nproc)" --timeout 600 \
    -E '^Api\.|^EngineLayers$|^(ExclusiveMode|SharedMode)/|^(RecoveryCrash|KillLoop|FaultSweep)\..*In(Exclusive|Shared)Mode|Stress\.Transfers'
fi
case "$mode" in
  "")         deps=test;   dir=build/test;     type=RelWithDebInfo; extra=() ;;
  --sanitize) deps=test;   dir=build/sanitize; type=RelWithDebInfo; extra=(-DHYDB_SANITIZE=ON) ;;
  --engine)   deps=engine; dir=build/engine;   type=RelWithDebInfo; extra=("${engine_only[@]}") ;;
  --release)  deps=engine; dir=build/release;  type=Release;        extra=("${engine_only[@]}") ;;
  *) echo "usage: scripts/test.sh [--sanitize|--engine|--release|--ppc|--package]" >&2; exit 2 ;;
esac
scripts/deps.sh "$deps"
jobs=$(nproc)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DHYDB_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
