#!/usr/bin/env bash
# Dump and load of N records (default 1,000,000): hydb dump / hydb load
# against sqlite3 .dump / .read and mdb_dump / mdb_load on the same data
# (bench_tools_data writes it; the records of bench_compare: a 4-byte
# unique key and a 60-byte payload, keys in random order).
#   bench/tools/dump_load.sh [N]
# Builds Release in build/bench (as scripts/bench.sh does), installs
# sqlite3 and lmdb-utils when run as root, prints a table of seconds and
# records per second, and writes it to build/bench/dump_load.txt. Each
# step runs REPS times (default 3); the best time is kept.
set -euo pipefail
cd "$(dirname "$0")/../.."
n=${1:-1000000}
reps=${REPS:-3}

pkgs=(sqlite3 lmdb-utils libsqlite3-dev liblmdb-dev pkg-config)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages; run as root:  apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DHYDB_BENCH=ON >/dev/null
cmake --build "$dir" --target bench_tools_data hydb_cli -j 6 >/dev/null
hydb="$PWD/$dir/tools/hydb/hydb"
data="$PWD/$dir/bench/tools/bench_tools_data"

work=$(mktemp -d "${TMPDIR:-/tmp}/hydb-dumpload.XXXXXX")
trap 'rm -rf "$work"' EXIT
out="$PWD/$dir/dump_load.txt"
# The tools run in the scratch directory: their transaction activity file
# and logs stay there.
cd "$work"
"$data" "$work" "$n"

# best SECONDS of REPS runs of: prepare (untimed), then the command.
best() {
  local prep=$1 cmd=$2 b=""
  for _ in $(seq "$reps"); do
    eval "$prep"
    local t0 t1
    t0=$(date +%s.%N)
    eval "$cmd"
    t1=$(date +%s.%N)
    b=$(echo "$t0 $t1 ${b:-1e9}" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
  done
  echo "$b"
}

h_dump=$(best ":" "'$hydb' dump bench -d '$work/hydb' -o '$work/h.jsonl.new' && mv '$work/h.jsonl.new' '$work/h.jsonl'")
h_load=$(best "rm -rf '$work/h2' && mkdir '$work/h2' && cp '$work/hydb/bench.dbd' '$work/hydb/bench.schema.json' '$work/h2/'" \
              "'$hydb' load bench -d '$work/h2' '$work/h.jsonl'")
"$hydb" dump bench -d "$work/h2" | cmp - "$work/h.jsonl"
s_dump=$(best ":" "sqlite3 '$work/sqlite/bench.sqlite' .dump > '$work/s.sql'")
s_load=$(best "rm -f '$work/s2.sqlite'" "sqlite3 '$work/s2.sqlite' '.read $work/s.sql'")
l_dump=$(best ":" "mdb_dump '$work/lmdb' > '$work/l.txt'")
l_load=$(best "rm -rf '$work/l2' && mkdir '$work/l2'" "mdb_load -f '$work/l.txt' '$work/l2'")

size() { stat -c %s "$1"; }
{
  echo "dump and load of $n records (4-byte key + 60-byte payload), best of $reps"
  echo "$(uname -m), $(nproc) cores, $(date -u +%Y-%m-%d)"
  printf '%-22s %10s %14s %14s\n' "step" "seconds" "records/s" "dump bytes"
  row() { printf '%-22s %10.3f %14.0f %14s\n' "$1" "$2" "$(echo "$n $2" | awk '{print $1 / $2}')" "$3"; }
  row "hydb dump" "$h_dump" "$(size "$work/h.jsonl")"
  row "sqlite3 .dump" "$s_dump" "$(size "$work/s.sql")"
  row "mdb_dump" "$l_dump" "$(size "$work/l.txt")"
  row "hydb load" "$h_load" ""
  row "sqlite3 .read" "$s_load" ""
  row "mdb_load" "$l_load" ""
} | tee "$out"
