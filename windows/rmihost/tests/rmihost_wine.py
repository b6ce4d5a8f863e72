#!/usr/bin/env python3
"""Runs rmihost.exe and its test seam under Wine, in one fresh prefix.

Usage: rmihost_wine.py --wine WINE64 --bin CROSS_BUILD_DIR
Exits 77 (skipped) when mingw-w64 or Wine is missing.
"""
import argparse
import os
import re
import socket
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from winetest import WinePrefix, skip, fail  # noqa: E402

OPTION = b" -Djava.rmi.server.hostname=%s "

# case: (standard output, standard error as a pattern, exit status)
SEAM_CASES = {
    "resolves": (OPTION % b"10.1.2.3", rb"", 0),
    "several": (OPTION % b"10.1.2.3", rb"", 0),
    "high_bytes": (OPTION % b"200.255.128.129", rb"", 0),
    "unresolved": (b" ", rb"gethostbyname failed: [1-9][0-9]*\r?\n", 0),
    "lookup_fails": (b" ", rb"gethostbyname failed: 11001\r?\n", 0),
    "empty_list": (b" ", rb"gethostbyname failed: 0\r?\n", 0),
    "name_fails": (b" ", rb"gethostname failed: 10093\r?\n", 0),
    "startup_fails": (b" ", rb"WSAStartup failed: 10091\r?\n", 1),
}


def local_ipv4():
    """The machine's own IPv4 addresses: what its host name resolves to and
    the addresses of its interfaces."""
    found = set()
    try:
        found.update(socket.gethostbyname_ex(socket.gethostname())[2])
    except OSError:
        pass
    try:
        with open("/proc/net/fib_trie") as f:
            lines = f.read().splitlines()
        for prev, line in zip(lines, lines[1:]):
            if "/32 host LOCAL" in line:
                found.add(prev.split()[-1])
    except OSError:
        pass
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", default="")
    parser.add_argument("--bin", default="")
    args = parser.parse_args()
    if not args.bin or not os.path.exists(os.path.join(args.bin, "rmihost.exe")):
        skip("mingw-w64 not found: rmihost.exe was not built")
    if not args.wine or not os.path.exists(args.wine):
        skip("wine64 not found: the rmihost tests under Wine are skipped")

    with WinePrefix(args.wine) as wine:
        run = wine.run(["rmihost.exe"], cwd=args.bin)
        match = re.fullmatch(rb" -Djava\.rmi\.server\.hostname=((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})) ",
                             run.stdout)
        if run.returncode != 0 or run.stderr or not match:
            fail("rmihost.exe: status %d, stdout %r, stderr %r" % (run.returncode, run.stdout, run.stderr))
        address = match.group(1).decode()
        if any(int(b) > 255 for b in match.groups()[1:]) or address not in local_ipv4():
            fail("rmihost.exe printed %s, not one of this machine's addresses %r"
                 % (address, sorted(local_ipv4())))
        print("ok rmihost.exe printed", address)

        failed = False
        for case, (stdout, stderr, status) in SEAM_CASES.items():
            run = wine.run(["rmihost_seam.exe", case], cwd=args.bin)
            if run.returncode != status or run.stdout != stdout or not re.fullmatch(stderr, run.stderr):
                print("FAIL %s: status %d, stdout %r, stderr %r"
                      % (case, run.returncode, run.stdout, run.stderr), file=sys.stderr)
                failed = True
            else:
                print("ok", case)
        if failed:
            fail("seam cases failed")


if __name__ == "__main__":
    main()
