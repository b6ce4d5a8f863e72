#!/usr/bin/env bash
# The comparison benchmark: hydb against SQLite, LMDB and Berkeley DB
# (bench/README.md). Installs the peer libraries and the chart tool when run
# as root, builds Release in build/bench, runs bench_compare.
#   scripts/bench.sh                 full run (N = 1,000,000), results in build/bench/results
#   scripts/bench.sh --quick         small smoke run (what CI runs through ctest)
#   scripts/bench.sh --callgrind     also instructions per operation (valgrind)
# Any other arguments are passed to bench_compare (for example --n 200000,
# --reps 5, --engines hydb,sqlite,lmdb, --no-timing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

# Release at -O2, the optimisation level Debian builds the peer libraries
# with, so that every engine is compiled alike.
dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build "$dir" --target bench_compare -j "$(nproc)"
exe="$dir/bench/compare/bench_compare"
if [ ! -x "$exe" ]; then
  echo "bench_compare was not built (see the cmake output above)" >&2
  exit 1
fi
out="$dir/results"
[ "${1:-}" = --quick ] && out="$dir/quick"
exec "$exe" --out "$out" "$@"
