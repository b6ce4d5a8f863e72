#!/usr/bin/env python3
"""Tests Hushline.dll: its export table, then the harness under Wine.

Usage: hushline_wine.py --wine WINE64 --bin CROSS_BUILD_DIR --objdump OBJDUMP

The harness runs twice in one fresh Wine prefix: once with a terminal on
standard input (so Wine gives it a console to type into) and standard
output in a file, whose bytes are compared here; once with no console.
Exits 77 (skipped) when mingw-w64 or Wine is missing.
"""
import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "windows", "rmihost", "tests"))
from winetest import WinePrefix, skip, fail  # noqa: E402

EXPORT = "Java_org_halcyra_base_cli_base_Hushline_getPasswordLine"

# What the DLL prints between the harness's markers: "\n" (in text mode)
# after Enter, nothing when the line stops at 80 characters.
EXPECTED_STDOUT = "".join(
    "[%s]%s[/%s]" % (name, "\r\n" if enter else "", name)
    for name, enter in (("abc", True), ("eighty", False), ("enter_at_eighty", True),
                        ("controls", True), ("empty", True), ("empty_no_class", True),
                        ("empty_no_constructor", True))).encode()


def exports(objdump, dll):
    out = subprocess.run([objdump, "-p", dll], stdout=subprocess.PIPE, check=True).stdout.decode()
    names, table = [], False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            table = True
        elif table and line.strip().startswith("["):
            names.append(line.split()[-1])
        elif table:
            table = False
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", default="")
    parser.add_argument("--bin", default="")
    parser.add_argument("--objdump", default="")
    args = parser.parse_args()
    dll = os.path.join(args.bin, "Hushline.dll")
    harness = os.path.join(args.bin, "hushline_harness.exe")
    if not args.bin or not os.path.exists(dll) or not os.path.exists(harness):
        skip("mingw-w64 not found: Hushline.dll was not built")

    if args.objdump:
        names = exports(args.objdump, dll)
        if names != [EXPORT]:
            fail("Hushline.dll exports %r" % names)
        print("ok exports")

    if not args.wine or not os.path.exists(args.wine):
        skip("wine64 not found: the Hushline.dll tests under Wine are skipped")
    with WinePrefix(args.wine) as wine:
        run = wine.run_on_terminal(["hushline_harness.exe", "Hushline.dll", "console"], cwd=args.bin)
        sys.stderr.write(run.stderr.decode("latin-1"))
        if run.returncode != 0:
            fail("harness failed with the console (status %d)" % run.returncode)
        if run.stdout != EXPECTED_STDOUT:
            fail("printed %r, expected %r" % (run.stdout, EXPECTED_STDOUT))
        print("ok printed newlines")

        run = wine.run(["hushline_harness.exe", "Hushline.dll", "noconsole"], cwd=args.bin)
        sys.stderr.write(run.stderr.decode("latin-1"))
        if run.returncode != 0:
            fail("harness failed without a console (status %d)" % run.returncode)
        if run.stdout != b"[no_console][/no_console]":
            fail("printed %r without a console" % run.stdout)
    print("ok")


if __name__ == "__main__":
    main()
