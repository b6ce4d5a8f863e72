#!/usr/bin/env bash
# Installs the build directory $1 (the engine's) into a temporary prefix and builds and runs the C
# program $2 with the compiler $3 through the installed pkg-config file;
# $4 ON: the library was built with the sanitizers, so is the program.
set -euo pipefail
build=$1 source=$2 cc=$3 sanitize=${4:-OFF}
extra=()
if [ "$sanitize" = ON ]; then
  extra=(-fsanitize=address,undefined)
fi
tmp=$(mktemp -d /tmp/hydb_install_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log"
test -f "$tmp/prefix/include/hydb.h"
pc=$(find "$tmp/prefix" -name hydb.pc | head -n1)
test -n "$pc"
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --define-prefix --cflags --libs hydb)
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "${extra[@]}" "$source" $flags -o "$tmp/consumer"
libdir=$(pkg-config --define-prefix --variable=libdir hydb)
LD_LIBRARY_PATH=$libdir "$tmp/consumer"
