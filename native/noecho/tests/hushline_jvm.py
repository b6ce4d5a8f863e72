#!/usr/bin/env python3
"""Runs Hushline.getPasswordLine() in a real virtual machine.

Usage: hushline_jvm.py --java JAVA --classes DIR --lib LIBHUSHLINE --nm NM CASE

The terminal cases run the probe on a fresh pseudo-terminal that is its
controlling terminal, wait until the library has switched echo off, type,
and check the probe's one-line report, what the terminal showed, and that
the terminal's settings are back afterwards.
"""
import argparse
import errno
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

TIMEOUT = 60.0


def probe_argv(args):
    return [args.java, "-Xcheck:jni", "-Djava.library.path=" + os.path.dirname(args.lib),
            "-cp", args.classes, "HushlineProbe"]


def read_some(fd, deadline):
    """Returns the bytes available on fd before the deadline (b"" at EOF)."""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                return os.read(fd, 4096)
            except OSError as e:
                if e.errno == errno.EIO:  # the slave side is closed
                    return b""
                raise
    raise AssertionError("timed out waiting for the probe")


class Terminal:
    """The probe running on its own pseudo-terminal."""

    def __init__(self, args):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.execv(args.java, probe_argv(args))
            finally:
                os._exit(127)
        self.shown = b""
        self.deadline = time.monotonic() + TIMEOUT

    def lflag(self):
        return termios.tcgetattr(self.master)[3]

    def wait_echo_off(self):
        while self.lflag() & termios.ECHO:
            if time.monotonic() > self.deadline:
                raise AssertionError("echo was never switched off")
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                self.shown += read_some(self.master, self.deadline)

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        """Reads until the probe closes the terminal; returns its exit status."""
        echo_back = None
        while True:
            chunk = read_some(self.master, self.deadline)
            if not chunk:
                break
            self.shown += chunk
            if echo_back is None and (b"RESULT" in self.shown or b"THROWN" in self.shown):
                echo_back = bool(self.lflag() & termios.ECHO)
        _, status = os.waitpid(self.pid, 0)
        if echo_back is None:
            echo_back = bool(self.lflag() & termios.ECHO)
        os.close(self.master)
        self.echo_restored = echo_back
        return status


def report(text):
    lines = [l for l in text.replace("\r", "").split("\n") if l.startswith(("RESULT", "THROWN"))]
    if len(lines) != 1:
        raise AssertionError("expected one report line, got %r" % text)
    return lines[0]


def check(cond, what, detail=""):
    if not cond:
        raise AssertionError(what + (": " + detail if detail else ""))


def typed_case(args, keys, expected_hex):
    term = Terminal(args)
    term.wait_echo_off()
    term.type(keys)
    status = term.finish()
    shown = term.shown.decode("latin-1")
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "probe failed", shown)
    check(report(shown) == "RESULT " + expected_hex, "wrong line", shown)
    typed = keys.rstrip(b"\r\n")
    check(not typed or typed not in term.shown, "the password was echoed", shown)
    # Only the newline written after Enter comes before the report.
    check(shown.startswith("\r\nRESULT"), "no newline after Enter", repr(shown))
    check(term.echo_restored, "echo not restored")


def case_typed_line(args):
    typed_case(args, b"abc\r", "616263")


def case_utf8_line(args):
    typed_case(args, "pässwörd\r".encode(), "pässwörd".encode().hex())


def case_enter_alone(args):
    typed_case(args, b"\r", "")


def case_ctrl_c(args):
    """Ctrl-C while reading: the terminal gets its echo back and the virtual
    machine still receives SIGINT (it exits with 128 + SIGINT)."""
    term = Terminal(args)
    term.wait_echo_off()
    term.type(b"ab\x03")
    status = term.finish()
    shown = term.shown.decode("latin-1")
    check(term.echo_restored, "echo not restored after Ctrl-C", shown)
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 128 + signal.SIGINT,
          "virtual machine did not act on SIGINT", "status %d: %s" % (status, shown))


def case_no_terminal(args):
    """No controlling terminal: the call fails with the system's error text
    and never falls back to standard input, even when it has a line."""
    expected = "THROWN java.lang.RuntimeException: " + os.strerror(errno.ENXIO)
    for name, feed in (("/dev/null", {"stdin": subprocess.DEVNULL}),
                       ("a pipe with a line", {"input": b"secret\n"})):
        run = subprocess.run(probe_argv(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True, timeout=TIMEOUT, **feed)
        out = run.stdout.decode("latin-1")
        check(run.returncode == 0, "probe failed", out + run.stderr.decode("latin-1"))
        check(report(out) == expected, "wrong outcome with stdin from " + name, out)


def case_exports(args):
    out = subprocess.run([args.nm, "-D", "--defined-only", args.lib],
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    names = [l.split()[-1] for l in out.splitlines() if l.strip()]
    check(names == ["Java_org_halcyra_base_cli_base_Hushline_getPasswordLine"],
          "unexpected exports", out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--java", required=True)
    parser.add_argument("--classes", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    globals()["case_" + args.case](args)
    print("ok", args.case)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL:", e, file=sys.stderr)
        sys.exit(1)
