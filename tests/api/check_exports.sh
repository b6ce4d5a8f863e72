#!/usr/bin/env bash
# Compares the dynamic symbols defined by the shared object ($1) with the
# names the engine's headers ($2) declare with HYDB_API: anything else that
# is exported is an internal leaking out; a function of hydb.h that is not
# exported is missing.
set -euo pipefail
lib=$1 engine=$2
declared() {
  grep -h 'HYDB_API' "$@" | grep -v -E '^[[:space:]]*#' \
    | sed -E 's/.*HYDB_API//; s/[(\[;=].*//' \
    | grep -o -E '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' | tr -d ' \t' | sort -u
}
expected=$(declared "$engine"/*/*.h)
public=$(declared "$engine"/frame/hydb.h)
# ELF boilerplate every shared object carries, and the sanitizers' own
# symbols in sanitizer builds.
boiler='^(_init|_fini|_edata|_end|__bss_start)$|^__(odr_asan|asan|ubsan)'
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' \
  | grep -v -E "$boiler" | sort -u)
status=0
leaked=$(comm -23 <(printf '%s\n' "$exported") <(printf '%s\n' "$expected"))
if [ -n "$leaked" ]; then
  echo "exported but not declared with HYDB_API in a header:"
  printf '  %s\n' $leaked
  status=1
fi
missing=$(comm -13 <(printf '%s\n' "$exported") <(printf '%s\n' "$public"))
if [ -n "$missing" ]; then
  echo "declared in hydb.h but not exported:"
  printf '  %s\n' $missing
  status=1
fi
echo "$(printf '%s\n' "$exported" | wc -l) symbols exported"
exit $status
