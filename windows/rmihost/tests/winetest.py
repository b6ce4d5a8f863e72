"""Helpers for the tests that run our Windows programs under Wine.

WinePrefix gives each test a fresh prefix in a temporary directory, runs
programs in it (optionally on a pseudo-terminal, which Wine turns into a
console the program can read keys from), and stops its wineserver and
removes the directory at the end.
"""
import collections
import errno
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
TIMEOUT = 240.0

Run = collections.namedtuple("Run", "returncode stdout stderr")


def skip(message):
    print("SKIPPED:", message)
    sys.exit(SKIPPED)


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


class WinePrefix:
    def __init__(self, wine):
        self.wine = wine
        self.dir = None
        self.env = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="hydb-wine-")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(WINEPREFIX=os.path.join(self.dir, "prefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree=;mshtml=")
        self.env = env
        # One server for the whole test, and the prefix created up front so
        # that its set-up messages stay out of the programs' own output.
        # Output goes to files, not pipes: Wine's helper processes inherit
        # the descriptors and outlive the program.
        subprocess.run([self.server(), "-p"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        boot = self.run(["wineboot", "-i"])
        if boot.returncode != 0:
            self.__exit__()
            fail("cannot create a Wine prefix: " + boot.stderr.decode("latin-1"))
        return self

    def server(self):
        server = os.path.join(os.path.dirname(self.wine), "wineserver")
        if not os.path.exists(server):
            server = shutil.which("wineserver") or server
        return server

    def __exit__(self, *exc):
        try:
            subprocess.run([self.server(), "-k"], env=self.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except (OSError, subprocess.TimeoutExpired):
            pass
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def run(self, argv, cwd=None, extra_env=None):
        """Runs a Windows program with no console (standard input from
        /dev/null); returns its status and output bytes."""
        env = dict(self.env, **(extra_env or {}))
        out_path = os.path.join(self.dir, "stdout")
        err_path = os.path.join(self.dir, "stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            done = subprocess.run([self.wine] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err, timeout=TIMEOUT)
        return Run(done.returncode, *self.outputs())

    def outputs(self):
        with open(os.path.join(self.dir, "stdout"), "rb") as f:
            stdout = f.read()
        with open(os.path.join(self.dir, "stderr"), "rb") as f:
            stderr = f.read()
        return stdout, stderr

    def run_on_terminal(self, argv, cwd=None):
        """Runs a Windows program with a pseudo-terminal as its console input
        and standard output and error in files; returns status and output."""
        out_path = os.path.join(self.dir, "stdout")
        err_path = os.path.join(self.dir, "stderr")
        pid, master = pty.fork()
        if pid == 0:
            try:
                if cwd:
                    os.chdir(cwd)
                out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                err = os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                os.dup2(out, 1)
                os.dup2(err, 2)
                os.execve(self.wine, [self.wine] + argv, self.env)
            finally:
                os._exit(127)
        deadline = time.monotonic() + TIMEOUT
        try:
            while True:
                if time.monotonic() > deadline:
                    os.kill(pid, signal.SIGKILL)
                    raise AssertionError("timed out")
                ready, _, _ = select.select([master], [], [], 0.2)
                if not ready:
                    continue
                try:
                    if not os.read(master, 4096):
                        break
                except OSError as e:
                    if e.errno == errno.EIO:
                        break
                    raise
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(master)
        code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
        return Run(code, *self.outputs())
