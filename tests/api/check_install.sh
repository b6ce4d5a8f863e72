#!/usr/bin/env bash
# Installs the build directory $1 (the engine's) into a temporary prefix,
# moves the installed tree to a place it was never configured or installed
# for, and builds and runs the C program $2 with the compiler $3 through the
# moved pkg-config file alone; $4 ON: the library was built with the
# sanitizers, so is the program.
set -euo pipefail
build=$1 source=$2 cc=$3 sanitize=${4:-OFF}
extra=()
if [ "$sanitize" = ON ]; then
  extra=(-fsanitize=address,undefined)
fi
tmp=$(mktemp -d /tmp/hydb_install_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log"
mkdir -p "$tmp/elsewhere"
mv "$tmp/prefix" "$tmp/elsewhere/opt"
root="$tmp/elsewhere/opt"
test -f "$root/include/hydb.h"
pc=$(find "$root" -name hydb.pc | head -n1)
test -n "$pc"
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs hydb)
libdir=$(pkg-config --variable=libdir hydb)
test -f "$libdir/libhydb.so"
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "${extra[@]}" "$source" $flags -o "$tmp/consumer"
LD_LIBRARY_PATH=$libdir "$tmp/consumer"
# The same program with the library's directory as its run path instead.
"$cc" -std=c99 "${extra[@]}" "$source" $flags -Wl,-rpath,"$libdir" -o "$tmp/consumer_rpath"
"$tmp/consumer_rpath"
