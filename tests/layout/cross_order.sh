#!/bin/sh
# cross_order.sh TARGET_HYDB HOST_HYDB: a database made by one build of the
# hydb tool is converted to the other build's byte order, checked and read
# back by the other build, and converted back to the very same bytes; both
# ways round. TARGET_HYDB runs the cross build (through its emulator),
# HOST_HYDB is the build machine's.
set -eu
target=$1 host=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/hydb_cross_XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "cross_order: $*" >&2; exit 1; }

cat > xo.sch <<'SCHEMA'
database xo {
  page 256;
  data file main "xo.d01";
  key file keys "xo.k01";
  record item in main { int32 val unique key; int16 n; char tag[8]; double w; }
}
SCHEMA

# make TOOL DIR: compiles the schema into DIR and loads six items (one
# deleted) with TOOL; DIR/dump.jsonl is what TOOL dumps back.
make() {
  mkdir "$2"
  $1 compile xo.sch -o "$2" >/dev/null
  $1 dump xo -d "$2" | head -n 1 > "$2/in.jsonl"
  for i in 1 2 3 4 5 6; do
    printf '{"record": "item", "at": "0:%d", "fields": {"val": %d, "n": %d, "tag": "t%d", "w": %d.25}}\n' \
      "$i" $((16909060 * i)) $((-300 * i)) "$i" "$i" >> "$2/in.jsonl"
  done
  echo '{"end": true, "records": 6, "set_lines": 0}' >> "$2/in.jsonl"
  $1 load xo -d "$2" "$2/in.jsonl" || fail "load by $1 failed"
  $1 dump xo -d "$2" -o "$2/dump.jsonl" || fail "dump by $1 failed"
}

# records FILE: the dump's record lines (the header names the writer's
# byte order).
records() { tail -n +2 "$1"; }

# round MAKER OTHER TO BACK: MAKER makes the database, OTHER converts it to
# its order (TO), checks it clean and dumps the same records; BACK restores
# the original bytes, compared file by file.
round() {
  dir=$(mktemp -d "$work/db_XXXXXX")
  rmdir "$dir"
  make "$1" "$dir"
  cp -r "$dir" "$dir.orig"
  $5 convert xo -d "$dir" "$3" >/dev/null || fail "convert $3 failed"
  $2 check xo -d "$dir" > "$dir.check" || { cat "$dir.check" >&2; fail "check by $2 failed"; }
  [ "$(tail -n 1 "$dir.check")" = sound ] || fail "check by $2 not sound"
  $2 dump xo -d "$dir" -o "$dir.dump" || fail "dump by $2 failed"
  records "$dir.dump" > "$dir.got"
  records "$dir/dump.jsonl" > "$dir.want"
  cmp "$dir.got" "$dir.want" || fail "records read back differ"
  [ "$(wc -l < "$dir.got")" -eq 7 ] || fail "expected six records and the end line"
  $5 convert xo -d "$dir" "$4" >/dev/null || fail "convert $4 failed"
  for f in xo.dbd xo.d01 xo.k01; do
    cmp "$dir/$f" "$dir.orig/$f" || fail "$f differs after the round trip"
  done
}

# Made big-endian by the cross build: the host converts it to its order,
# checks and reads it, and converts it back.
round "$target" "$host" --to-host --to-big-endian "$host"
# Made by the host: converted to big-endian there, checked and read by the
# cross build, converted back by the host.
round "$host" "$target" --to-big-endian --to-host "$host"
echo "cross_order: both ways round trip"
