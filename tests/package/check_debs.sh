#!/usr/bin/env bash
# Checks the Debian packages in directory $1 (scripts/package.sh's output):
# their names, dependencies and copyright files, then unpacks them with
# dpkg -x into a clean tree and builds and runs programs outside the hydb
# tree against the unpacked files, once through pkg-config and once through
# the CMake package (which compiles a schema with the packaged hydb program).
set -euo pipefail
debs=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
api=$here/../api
tmp=$(mktemp -d /tmp/hydb_debs_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_debs: $*" >&2; exit 1; }

deb() { ls "$debs"/"$1"_*.deb 2>/dev/null | head -n1; }
for p in libhydb0 libhydb-dev hydb-tools; do
  [ -n "$(deb $p)" ] || fail "no package $p in $debs"
done
version=$(dpkg-deb -f "$(deb libhydb0)" Version)

# The run-time package is named after the shared object's SONAME and says
# so in its shlibs file; the development package needs exactly that version.
root=$tmp/root
for p in libhydb0 libhydb-dev hydb-tools; do
  dpkg -x "$(deb $p)" "$root"
  [ -s "$root/usr/share/doc/$p/copyright" ] || fail "$p has no copyright file"
done
so=$(find "$root/usr/lib" -name 'libhydb.so.*.*' | head -n1)
soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libhydb.so.0 ] || fail "SONAME is '$soname'"
dpkg-deb -c "$(deb libhydb0)" | grep -q '/libhydb\.so$' && fail "libhydb0 holds the link libhydb.so"
dpkg-deb --ctrl-tarfile "$(deb libhydb0)" | tar xO ./shlibs | grep -qx "libhydb 0 libhydb0 (>= $version)" \
  || fail "libhydb0 has no shlibs line for libhydb 0"
dpkg-deb -f "$(deb libhydb-dev)" Depends | grep -q "libhydb0 (= $version)" || fail "libhydb-dev does not depend on libhydb0 (= $version)"
dpkg-deb -f "$(deb libhydb0)" Depends | grep -q 'libc6' || fail "libhydb0 does not depend on libc6"
dpkg-deb -f "$(deb hydb-tools)" Depends | grep -q 'libstdc++6' || fail "hydb-tools does not depend on libstdc++6"

# pkg-config: the unpacked hydb.pc finds its own prefix inside the tree.
pc=$(find "$root" -name hydb.pc | head -n1)
[ -n "$pc" ] || fail "no hydb.pc"
export PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_LIBDIR=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir hydb)
case "$(cd "$libdir" && pwd)" in "$root"/*) ;; *) fail "hydb.pc's libdir $libdir is outside the unpacked tree" ;; esac
cc -std=c99 -pedantic -Wall -Wextra -Werror "$api/api_consumer.c" $(pkg-config --cflags --libs hydb) \
  -Wl,-rpath,"$libdir" -o "$tmp/consumer"
ldd "$tmp/consumer" | grep -q "$root" || fail "the program does not load the unpacked libhydb"
"$tmp/consumer"

# CMake: find_package(hydb) with the unpacked tree as its only prefix.
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
cmake -S "$api/cmake_consumer" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_BUILD_TYPE=Release >"$tmp/configure.log" || { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/build" >"$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
grep -rq "$root/usr/bin/hydb" "$tmp/build" || fail "the schema was not compiled by the packaged hydb"
cd "$tmp/build"
LD_LIBRARY_PATH="$libdir" ./app
echo "check_debs: packages $version ok"
