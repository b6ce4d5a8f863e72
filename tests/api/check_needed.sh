#!/usr/bin/env bash
# Fails unless every NEEDED entry of the shared object ($1) is libc.
set -euo pipefail
lib=$1
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: ${needed:-none}"
bad=$(printf '%s\n' "$needed" | grep -v -E '^(libc\.so\.[0-9]+)?$' || true)
if [ -n "$bad" ]; then
  echo "unexpected dependencies:"; printf '  %s\n' $bad
  exit 1
fi
