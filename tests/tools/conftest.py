"""Drives the lumo tool as a process against qorsim programs of its own.

The build tells the tests where the programs are: LUMO_TOOL (the lumo
program), QORSIM (the simulator) and LUMO_SOURCE_DIR (for the sample
program).
"""
import os
import pty
import re
import select
import signal
import subprocess
import termios
import time

import pytest

from qorsim_process import WAIT_S, env_path, sample_program, simulator  # noqa: F401 (fixtures)


@pytest.fixture(scope="session")
def lumo_tool():
    return env_path("LUMO_TOOL")


def run_lumo(tool, *args, stdin=None, cwd=None):
    return subprocess.run([tool, *args], input=stdin, capture_output=True, timeout=WAIT_S, cwd=cwd)


class Terminal:
    """The tool on a pseudo-terminal of its own, as a person would run it."""

    def __init__(self, argv, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(argv[0], argv, env or os.environ)
            finally:
                os._exit(127)
        self.seen = b""

    def send(self, data):
        os.write(self.fd, data)

    def expect(self, pattern):
        """Waits for pattern (bytes, a regular expression) in the output not yet consumed."""
        deadline = time.monotonic() + WAIT_S
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.seen)
            if match:
                self.seen = self.seen[match.end():]
                return match
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{pattern!r} not seen; got {self.seen!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"{pattern!r} not seen before the end; got {self.seen!r}")
                self.seen += chunk

    def prompt(self, text=rb"lumo> "):
        """Waits for the line editor's prompt, and for the terminal to be in the
        editor's mode: keys typed before it would be the line discipline's."""
        self.expect(text)
        deadline = time.monotonic() + WAIT_S
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise AssertionError("the line editor never took the terminal")
            time.sleep(0.01)  # a bounded wait for a state, not a timing guess

    def end_shell(self):
        """At the shell's next prompt, ends it as a person would (Ctrl-D) and
        checks that it leaves with 0."""
        self.prompt()
        self.send(b"\x04")
        assert self.wait() == 0

    def wait(self):
        """The exit status, after reading the rest of the output."""
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = 0
                return os.waitstatus_to_exitcode(status)
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.seen += os.read(self.fd, 4096)
                except OSError:
                    pass
        raise AssertionError(f"the tool did not end; got {self.seen!r}")

    def close(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.pid = 0
        os.close(self.fd)


@pytest.fixture
def terminal(tmp_path):
    opened = []

    def start(*argv, env=None):
        env = dict(env if env is not None else os.environ, HOME=str(tmp_path), TERM="xterm")
        t = Terminal(list(argv), env)
        opened.append(t)
        return t

    yield start
    for t in opened:
        t.close()


class SerialSimulator:
    """A qorsim that serves a serial line on a new pseudo-terminal."""

    def __init__(self, *args):
        self.process = subprocess.Popen([env_path("QORSIM"), "--serial", *args],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"serial line (\S+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"qorsim did not start: {line!r}")
        self.descriptor = f"COM1 device={match.group(1)}"

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=WAIT_S)
        self.process.stdout.close()


@pytest.fixture
def serial_simulator():
    started = []

    def start(*args):
        sim = SerialSimulator(*args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()
