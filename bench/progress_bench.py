#!/usr/bin/env python3
"""What the progress display costs a large save: lumo save on a
pseudo-terminal (the bar) against the same save with standard error
redirected to a file (plain lines).

    bench/progress_bench.py [BUILD_DIR] [--lines N] [--runs R]

One qorsim holds one program of N lines (804,008 by default: about 33 MB
saved); each run saves it with lumo, R times each way, alternating. Prints
the medians, their ratio (the target: within 1.1), and how often the bar was
drawn on the terminal.
"""
import argparse
import os
import pty
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time


def start_sim(build, programs):
    p = subprocess.Popen([os.path.join(build, "qorsim"), "--port", "0", "--programs", programs],
                         stdout=subprocess.PIPE, text=True)
    match = re.search(r"listening on [0-9.]+:(\d+)", p.stdout.readline())
    if not match:
        raise SystemExit("progress_bench: qorsim did not start")
    return p, f"TCP 127.0.0.1 {match.group(1)} 5000 1"


def save_on_terminal(lumo, descriptor, target):
    """Seconds, and the bar's drawings; the terminal is read as fast as it comes."""
    started = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(lumo, [lumo, "-d", descriptor, "save", target])
    seen = bytearray()
    while True:
        ready, _, _ = select.select([fd], [], [], 120)
        if not ready:
            raise SystemExit("progress_bench: the save did not end")
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(pid, 0)
    taken = time.monotonic() - started
    os.close(fd)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"progress_bench: the save failed: {bytes(seen[-300:])!r}")
    return taken, seen.count(b"\r\x1b[Ksave ")


def save_redirected(lumo, descriptor, target, errors):
    started = time.monotonic()
    with open(errors, "wb") as err:
        subprocess.run([lumo, "-d", descriptor, "save", target], stdout=subprocess.DEVNULL,
                       stderr=err, check=True, timeout=120)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--lines", type=int, default=804_008)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    lumo = os.path.join(args.build, "lumo")
    with tempfile.TemporaryDirectory() as scratch:
        programs = os.path.join(scratch, "programs")
        os.mkdir(programs)
        with open(os.path.join(programs, "big.pg"), "wb") as f:
            f.write(b".PROGRAM big()\r\n")
            f.write(b"".join(b"  x = %07d ; a line of the program\r\n" % i
                             for i in range(args.lines - 2)))
            f.write(b".END\r\n")
        sim, descriptor = start_sim(args.build, programs)
        try:
            target = os.path.join(scratch, "saved.pg")
            terminal, redirected, draws = [], [], []
            for _ in range(args.runs):
                taken, drawn = save_on_terminal(lumo, descriptor, target)
                terminal.append(taken)
                draws.append(drawn)
                redirected.append(save_redirected(lumo, descriptor, target,
                                                  os.path.join(scratch, "errors")))
            size = os.path.getsize(target)
        finally:
            sim.terminate()
            sim.wait()
    t, r = statistics.median(terminal), statistics.median(redirected)
    print(f"save of {size} bytes ({args.lines} lines), median of {args.runs} runs:")
    print(f"  on a terminal  {t:.2f} s  (bar drawn {statistics.median(draws):.0f} times)")
    print(f"  redirected     {r:.2f} s")
    print(f"  ratio          {t / r:.2f}  (target: at most 1.1)")
    return 0 if t / r <= 1.1 else 1


if __name__ == "__main__":
    sys.exit(main())
