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
scripts/deps.sh demo

pkgs=(libsqlite3-dev liblmdb-dev libdb5.3-dev pkg-config valgrind gnuplot-nox)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages; run as root:  apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# Release at -O2, the optimisation level Debian builds the peer libraries
# with, so that every engine is compiled alike.
dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DHYDB_WERROR=ON "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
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
