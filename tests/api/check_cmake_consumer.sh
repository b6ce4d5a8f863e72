#!/usr/bin/env bash
# Installs the engine ($1) and the hydb program ($2, build directories) into
# a temporary prefix, then configures, builds and runs the out-of-tree
# project $3 against it with find_package(hydb); $4 ON: the installed copy
# was built with the sanitizers, so is the project.
set -euo pipefail
engine=$1 tool=$2 project=$3 sanitize=${4:-OFF}
flags=()
if [ "$sanitize" = ON ]; then
  flags=(-DCMAKE_C_FLAGS=-fsanitize=address,undefined)
fi
tmp=$(mktemp -d /tmp/hydb_cmake_consumer_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$engine" --prefix "$tmp/prefix" >"$tmp/install.log"
cmake --install "$tool" --prefix "$tmp/prefix" >>"$tmp/install.log"
cmake -S "$project" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_BUILD_TYPE=Release "${flags[@]}" >"$tmp/configure.log" || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/build" >"$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
test -f "$tmp/build/memo.dbd"
cd "$tmp/build"
./app
# A changed schema is compiled again by the next build.
cp -r "$project" "$tmp/src"
cmake -S "$tmp/src" -B "$tmp/build2" -DCMAKE_PREFIX_PATH="$tmp/prefix" "${flags[@]}" >/dev/null
cmake --build "$tmp/build2" >/dev/null
sed -i 's/int32 stars;/int32 stars; int32 extra;/' "$tmp/src/notes.hdb"
cmake --build "$tmp/build2" >/dev/null
grep -q 'extra' "$tmp/build2/hydb/app/memo.h"
