"""qorsim as a process of the test, on a free loopback port."""
import os
import re
import signal
import subprocess

import pytest

# Generous bounds for every wait: a busy machine, a sanitizer build.
WAIT_S = 60


def env_path(name):
    """A path the build hands the tests in the environment; skips without it."""
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set")
    return value


class Simulator:
    """A qorsim started with args; stop() ends it. With "--serial" among the
    args it serves a pseudo-terminal and descriptor names that line."""

    def __init__(self, *args):
        self.process = subprocess.Popen([env_path("QORSIM"), "--port", "0", *args],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        listening = re.search(r"listening on [0-9.]+:(\d+)", line)
        serial = re.search(r"serial line (\S+)", line)
        if listening:
            self.port = int(listening.group(1))
            self.descriptor = f"TCP 127.0.0.1 {self.port} 5000 1"
        elif serial:
            self.descriptor = f"COM1 19200 device={serial.group(1)}"
        else:
            self.stop()
            raise RuntimeError(f"qorsim did not start: {line!r}")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=WAIT_S)
        self.process.stdout.close()


@pytest.fixture
def simulator():
    """simulator(*args) starts a qorsim that is stopped after the test."""
    started = []

    def start(*args):
        sim = Simulator(*args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sample_program():
    return os.path.join(env_path("LUMO_SOURCE_DIR"), "examples", "programs", "pick_and_place.pg")
