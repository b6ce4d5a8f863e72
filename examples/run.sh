#!/usr/bin/env bash
# Runs the demo application against an installed hydb:
#   examples/run.sh PREFIX
# PREFIX is where hydb was installed (bin/hydb, include/hydb.h, libhydb and
# its pkg-config file). The schema is compiled with the installed
# `hydb compile`, the program is built through pkg-config, and the database
# is created in a scratch directory that is removed afterwards.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 PREFIX" >&2
  exit 2
fi
prefix=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

pc=$(find "$prefix" -name hydb.pc -path '*/pkgconfig/*' | head -n 1)
if [ -z "$pc" ]; then
  echo "run.sh: no hydb.pc under $prefix (is hydb installed there?)" >&2
  exit 1
fi
export PKG_CONFIG_PATH="$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
# The prefix is passed in so that an installation that was moved still works.
pkgconf() { pkg-config --define-variable=prefix="$prefix" "$@" hydb; }
libdir=$(pkgconf --variable=libdir)

work=$(mktemp -d "${TMPDIR:-/tmp}/hydb-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$prefix/bin/hydb" compile "$here/bank.hdb" -o "$work"
# shellcheck disable=SC2046  # pkg-config output is meant to split
${CC:-cc} -std=c99 -O2 -Wall -Wextra -I"$work" "$here/bank.c" -o "$work/bank" \
  $(pkgconf --cflags --libs) -Wl,-rpath,"$libdir"

cd "$work"
./bank "$work"
