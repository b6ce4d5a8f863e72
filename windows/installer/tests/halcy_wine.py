#!/usr/bin/env python3
"""Scenario tests of Halcy.exe under Wine.

  halcy_wine.py --bin DIR --work DIR --wine WINE64 setup
      makes the template Wine prefix in WORK/template (once per test run)
  halcy_wine.py ... run CASE
      copies the template into a fresh prefix of its own, runs one case in it
      and removes it again
  halcy_wine.py ... cleanup | list
  halcy_wine.py ... --objdump OBJDUMP imports
      checks that Halcy.exe imports nothing but system DLLs

Every case gets its own prefix, its own wineserver and its own HOME. The
template's user folders are plain directories (Wine would link them into the
Unix HOME) and Wine's menu builder is off, so nothing leaves the prefix.
Exit status 0 when the case passes, 1 when it fails.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Halcyra"
INSTALL = r"C:\Halcyra"
RUNNING = [
    "",
    "THE APPLICATION IS STILL RUNNING !",
    "YOU MUST EXIT THE APPLICATION TO UNINSTALL IT !",
    "Press Enter to exit uninstall...",
]
TIMEOUT = 120


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def check_eq(got, want, what):
    if got != want:
        raise Failure(f"{what}:\n  got  {got!r}\n  want {want!r}")


class Wine:
    """One Wine prefix and the programs run in it."""

    def __init__(self, args, prefix, home):
        self.args = args
        self.prefix = prefix
        self.env = dict(os.environ)
        for var in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(var, None)
        self.env.update(
            WINEPREFIX=prefix,
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
            HOME=home,
        )
        self.halcy_exe = os.path.join(args.bin, "Halcy.exe")
        self.probe_exe = os.path.join(args.bin, "HalcyProbe.exe")
        self.cwd = os.path.join(prefix, "drive_c")  # current drive C:

    def popen(self, argv, **kw):
        return subprocess.Popen([self.args.wine] + argv, env=self.env, cwd=self.cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def run(self, argv, stdin=subprocess.DEVNULL):
        # A program that starts while the prefix's wineserver is exiting
        # fails to connect ("wine client error:..." on its stderr) before
        # any of its own code runs; that start is repeated.
        for attempt in range(3):
            p = subprocess.run([self.args.wine] + argv, env=self.env, cwd=self.cwd,
                               stdin=stdin, capture_output=True, timeout=TIMEOUT)
            err = lines(p.stderr)
            if not any(line.startswith("wine client error") for line in err):
                break
        return p.returncode, lines(p.stdout), err

    def halcy(self, *argv):
        return self.run([self.halcy_exe] + list(argv))

    def probe(self, *argv):
        rc, out, err = self.run([self.probe_exe] + list(argv))
        check(rc == 0, f"HalcyProbe {' '.join(argv)} failed: {err}")
        return out

    def folder(self, csidl):
        return self.probe("folder", csidl)[0]

    def link(self, path):
        return dict(line.split("=", 1) for line in self.probe("link", path))

    def registry(self):
        """The values under the key, or None without the key."""
        rc, out, _ = self.run(["reg", "query", KEY])
        if rc != 0:
            return None
        values = {}
        for line in out:
            parts = line.strip().split("    ", 2)
            if len(parts) == 3:
                check_eq(parts[1], "REG_SZ", f"type of {parts[0]}")
                values[parts[0]] = parts[2]
        return values

    def unix(self, path):
        check(path[:3].upper() == "C:\\", f"not on drive C: {path}")
        return os.path.join(self.prefix, "drive_c", *path[3:].split("\\"))

    def stop(self):
        subprocess.run([self.args.wineserver, "-k"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def lines(data):
    return data.decode("latin-1").replace("\r\n", "\n").splitlines()


def make_install_tree(w):
    """The console as its package leaves it, with a read-only file and a
    nested directory inside."""
    root = w.unix(INSTALL)
    console = os.path.join(root, "Console")
    os.makedirs(os.path.join(console, "lib"))
    for name in ("hycon.jar", "hy-console.bat", "halcy-small.bmp", os.path.join("lib", "a.jar")):
        with open(os.path.join(console, name), "w") as f:
            f.write("x\n")
    readonly = os.path.join(console, "lib", "readme.txt")
    with open(readonly, "w") as f:
        f.write("x\n")
    os.chmod(readonly, 0o444)
    return root


def install_with_shortcuts(w):
    make_install_tree(w)
    check_eq(w.halcy("install", INSTALL, "0"), (0, [], []), "install DIR 0")
    desktop = w.folder("0x10")
    start = w.folder("0x0b")
    return desktop, start


# --- cases ---------------------------------------------------------------

def case_install_shortcuts(w):
    desktop, start = install_with_shortcuts(w)
    windir = w.halcy("Env")[1][0]
    console = INSTALL + r"\Console"
    links = {
        desktop + r"\Halcyra.lnk":
            (console + r"\hy-console.bat", "", console, console + r"\halcy-small.bmp,0"),
        start + r"\Programs\Halcyra\Console.lnk":
            (console + r"\hy-console.bat", "", console, console + r"\halcy-small.bmp,0"),
        start + r"\Programs\Halcyra\Uninstall.lnk":
            (windir + r"\Halcy.exe", "uninstall", windir, ",0"),
    }
    check(os.path.isdir(w.unix(start + r"\Programs\Halcyra")), "Start-menu folder missing")
    for path, (target, arguments, workdir, icon) in links.items():
        check(os.path.isfile(w.unix(path)), f"{path} missing")
        got = w.link(path)
        check_eq((got["target"], got["arguments"], got["workdir"], got["icon"]),
                 (target, arguments, workdir, icon), f"link {path}")
    values = w.registry()
    check_eq(values, {
        "DisplayName": "Halcyra",
        "UninstallString": INSTALL + r'\Halcy.exe "uninstall"',
        "Path": INSTALL,
        "Shortcut": start + r"\Programs\Halcyra",
        "Menu": desktop + r"\Halcyra.lnk",
    }, "registry values")
    # "Menu" must name a file that really exists, or uninstall misses it.
    check(os.path.isfile(w.unix(values["Menu"])), "Menu names no file")


def case_install_plain(w):
    make_install_tree(w)
    check_eq(w.halcy("install", INSTALL, "1"), (0, [], []), "install DIR 1")
    check_eq(w.registry(), {
        "DisplayName": "Halcyra",
        "UninstallString": INSTALL + r'\Halcy.exe "uninstall"',
        "Path": INSTALL,
    }, "registry values")
    check(not os.path.exists(w.unix(w.folder("0x10") + r"\Halcyra.lnk")), "desktop link made")
    check(not os.path.exists(w.unix(w.folder("0x0b") + r"\Programs\Halcyra")), "menu made")


def case_query_env(w):
    check_eq(w.halcy("Query"), (1, [""], []), "Query without the key")
    make_install_tree(w)
    w.halcy("install", INSTALL, "1")
    check_eq(w.halcy("Query"), (0, [INSTALL + r'\Halcy.exe "uninstall"'], []), "Query")
    rc, out, err = w.halcy("Env")
    check_eq((rc, len(out), err), (0, 1, []), "Env")
    check_eq(out[0].lower(), r"c:\windows", "Env prints windir")


def case_uninstall(w):
    desktop, start = install_with_shortcuts(w)
    rc, out, err = w.halcy("uninstall")
    check_eq(out, [
        "Problem removing file: " + start + r"\Programs\Halcyra",
        "Directory was removed successfully",
        "Problem removing directory: " + desktop + r"\Halcyra.lnk",
        "Problem removing file: " + INSTALL,
        "Problem removing file: " + INSTALL + r"\Console",
        "Problem removing file: " + INSTALL + r"\Console\lib",
        "Directory was removed successfully",
        "Directory was removed successfully",
        "Directory was removed successfully",
    ], "uninstall output")
    check_eq((rc, err), (0, []), "uninstall status")
    for path in (INSTALL, desktop + r"\Halcyra.lnk", start + r"\Programs\Halcyra"):
        check(not os.path.lexists(w.unix(path)), f"{path} left behind")
    check(os.path.isdir(w.unix(start + r"\Programs")), "Programs folder removed")
    check(w.registry() is None, "registry key left behind")


def case_uninstall_running(w):
    desktop, start = install_with_shortcuts(w)
    archive = INSTALL + r"\Console\hycon.jar"
    holder = w.popen([w.probe_exe, "hold", archive], stdin=subprocess.PIPE)
    try:
        check_eq(holder.stdout.readline().strip(), b"held", "holder started")
        # One character and the input left open: the uninstaller must read it
        # and finish without waiting for more.
        p = w.popen([w.halcy_exe, "uninstall"], stdin=subprocess.PIPE)
        p.stdin.write(b"\n")
        p.stdin.flush()
        out, err = p.communicate(timeout=TIMEOUT)
        p.stdin.close()
        check_eq((p.returncode, lines(out), lines(err)), (3, RUNNING, []), "uninstall refused")
        for path in (archive, INSTALL + r"\Console\lib\readme.txt", desktop + r"\Halcyra.lnk",
                     start + r"\Programs\Halcyra\Console.lnk",
                     start + r"\Programs\Halcyra\Uninstall.lnk"):
            check(os.path.isfile(w.unix(path)), f"{path} removed")
        check_eq(len(w.registry() or {}), 5, "registry values kept")
    finally:
        holder.stdin.close()
        holder.wait(timeout=TIMEOUT)


def case_uninstall_no_key(w):
    # The file the old rule aimed at: "\Console\hycon.jar" on the current drive.
    stray = w.unix(r"C:\Console\hycon.jar")
    os.makedirs(os.path.dirname(stray))
    with open(stray, "w") as f:
        f.write("not ours\n")
    check_eq(w.halcy("uninstall"), (1, ["ERROR ! CANNOT UNINSTALL"], []), "uninstall, no key")
    check(os.path.isfile(stray), "a file outside the installation was deleted")


def case_commands(w):
    usage = w.halcy()
    check_eq((usage[0], usage[1], len(usage[2])), (2, [], 1), "no command")
    usage = w.halcy("install", INSTALL)
    check_eq((usage[0], usage[1], len(usage[2])), (2, [], 1), "install without a flag")
    for argv in (["frobnicate"], ["query"], ["UNINSTALL"], ["Install", INSTALL, "0"]):
        check_eq(w.halcy(*argv), (2, [], []), f"unknown command {argv}")
    check(w.registry() is None, "an unknown command registered something")


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith("case_")}


SYSTEM_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "shell32.dll",
               "user32.dll"}


def check_imports(args):
    exe = os.path.join(args.bin, "Halcy.exe")
    check(os.path.isfile(exe), f"Halcy.exe not built in {args.bin}")
    out = subprocess.run([args.objdump, "-p", exe], capture_output=True, check=True).stdout
    dlls = {line.split(":", 1)[1].strip().lower()
            for line in lines(out) if line.strip().startswith("DLL Name:")}
    check("kernel32.dll" in dlls, f"no imports found: {sorted(dlls)}")
    check(dlls <= SYSTEM_DLLS, f"imports beyond the system DLLs: {sorted(dlls - SYSTEM_DLLS)}")


# --- prefixes ------------------------------------------------------------

def setup(args):
    template = os.path.join(args.work, "template")
    home = os.path.join(args.work, "template-home")
    shutil.rmtree(template, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    w = Wine(args, template, home)
    subprocess.run([args.wine, "wineboot", "-i"], env=w.env, cwd=args.work,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    subprocess.run([args.wineserver, "-w"], env=w.env, timeout=600)
    users = os.path.join(template, "drive_c", "users")
    check(os.path.isdir(users), "wineboot made no prefix")
    for user in os.listdir(users):
        for name in os.listdir(os.path.join(users, user)):
            path = os.path.join(users, user, name)
            if os.path.islink(path):
                os.unlink(path)
                os.mkdir(path)
    shutil.rmtree(home, ignore_errors=True)


def clone(template, prefix):
    """Copies the template: the Windows directory by hard links (nothing here
    writes to it), everything else for real."""
    windows = os.path.join(template, "drive_c", "windows") + os.sep

    def copy(src, dst):
        if src.startswith(windows):
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)

    shutil.copytree(template, prefix, symlinks=True, copy_function=copy)


def run_case(args, name):
    template = os.path.join(args.work, "template")
    check(os.path.isdir(template), f"no template prefix in {args.work}: run setup first")
    tmp = tempfile.mkdtemp(prefix=f"case-{name}-", dir=args.work)
    w = None
    try:
        prefix = os.path.join(tmp, "prefix")
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        clone(template, prefix)
        w = Wine(args, prefix, home)
        shutil.copy2(w.halcy_exe, w.unix(r"C:\windows\Halcy.exe"))
        CASES[name](w)
    finally:
        if w is not None:
            w.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="directory of Halcy.exe and HalcyProbe.exe")
    ap.add_argument("--work", required=True, help="directory for the prefixes")
    ap.add_argument("--wine", required=True, help="wine64")
    ap.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    ap.add_argument("action", choices=["setup", "run", "cleanup", "list", "imports"])
    ap.add_argument("case", nargs="?")
    args = ap.parse_args()
    server = os.path.join(os.path.dirname(args.wine), "wineserver")
    args.wineserver = server if os.path.exists(server) else "wineserver"

    if args.action == "list":
        print(";".join(CASES))
        return 0
    os.makedirs(args.work, exist_ok=True)
    try:
        if args.action == "setup":
            setup(args)
        elif args.action == "imports":
            check_imports(args)
        elif args.action == "cleanup":
            shutil.rmtree(os.path.join(args.work, "template"), ignore_errors=True)
        else:
            if args.case not in CASES:
                print(f"unknown case {args.case!r}", file=sys.stderr)
                return 2
            for exe in ("Halcy.exe", "HalcyProbe.exe"):
                check(os.path.isfile(os.path.join(args.bin, exe)), f"{exe} not built in {args.bin}")
            run_case(args, args.case)
    except (Failure, subprocess.TimeoutExpired) as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    print(f"ok: {args.action} {args.case or ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
