#!/bin/sh
# The minimal program printed in README.md ($1) must be docs/examples/
# minimal.c ($2) without its first comment line, so that the program the
# suite builds and runs is the one users copy.
set -eu
readme=$(awk '/^    #include <stdio.h>/{on=1} on{print} on&&/^    }$/&&main{exit} /^    int main/{main=1}' "$1" | sed 's/^    //')
source=$(sed '1d' "$2")
if [ "$readme" != "$source" ]; then
  echo "README.md's minimal program differs from $2:" >&2
  printf '%s\n' "$readme" > /tmp/readme_program.$$
  printf '%s\n' "$source" | diff /tmp/readme_program.$$ - >&2 || true
  rm -f /tmp/readme_program.$$
  exit 1
fi
