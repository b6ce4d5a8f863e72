#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (when run as root),
# or says exactly what to install. Usage: scripts/deps.sh [demo|engine|ppc|package|bench|test]
#   demo, engine  the build and GoogleTest (the engine, its tools and tests)
#   ppc           also the PowerPC cross compiler and qemu-user
#   package       also dpkg-dev (dpkg-shlibdeps, for the Debian packages)
#   bench         the build and the benchmark's peers and tools
#   test          everything the suite needs (the default): also mingw-w64,
#                 Wine and a JDK (the Windows programs and the JNI library)
set -euo pipefail
kind=${1:-test}
pkgs=(cmake g++ make pkg-config libgtest-dev googletest)
if [ "$kind" = package ]; then
  pkgs+=(dpkg-dev)
fi
if [ "$kind" = ppc ]; then
  pkgs+=(g++-powerpc-linux-gnu qemu-user)
fi
if [ "$kind" = bench ]; then
  pkgs+=(libsqlite3-dev liblmdb-dev libdb5.3-dev valgrind gnuplot-nox)
fi
if [ "$kind" = test ]; then
  pkgs+=(g++-mingw-w64-x86-64-posix wine64 openjdk-17-jdk-headless python3
         libsqlite3-dev liblmdb-dev libdb5.3-dev valgrind gnuplot-nox)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "missing packages; run as root:  apt-get install ${missing[*]}" >&2
  exit 1
fi
