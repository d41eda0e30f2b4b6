#!/usr/bin/env python3
"""lumo backup of many controllers at once: its wall time against the time of
one controller's backup, and the tool's resident memory.

    bench/backup_bench.py [BUILD_DIR] [--controllers N] [--jobs J] [--sims S] [--failing P]

Starts S qorsim processes (each with the sample program in its memory) and
an inventory of N controllers spread over them, measures one controller's
backup (the median of five runs of the tool, each into a fresh git archive),
then backs all N up with -j J into a fresh git archive, and a second time
with nothing changed. Prints the figures and the target (N / J x one
controller, times 1.2). With --failing P, P per cent of the controllers
(every one in 100 / P) are switched off (a closed port), and the status
record must name every one of them as failed.
"""
import json
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def start_sims(build, count, programs):
    sims = []
    for _ in range(count):
        p = subprocess.Popen([os.path.join(build, "qorsim"), "--port", "0", "--programs", programs],
                             stdout=subprocess.PIPE, text=True)
        match = re.search(r"listening on [0-9.]+:(\d+)", p.stdout.readline())
        if not match:
            raise SystemExit("backup_bench: qorsim did not start")
        sims.append((p, int(match.group(1))))
    return sims


def closed_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def inventory(path, ports, count, failing=0):
    """Every (100 / failing)-th controller on a closed port."""
    off = closed_port()
    every = round(100 / failing) if failing else 0
    with open(path, "w") as f:
        f.write("[defaults]\ntimeout_ms = 10000\n")
        for i in range(count):
            port = off if every and i % every == every - 1 else ports[i % len(ports)]
            f.write(f'[controllers.robot{i:04d}]\ndescriptor = "TCP 127.0.0.1 {port} 10000 1"\n')
    return path


def backup(tool, inv, archive, jobs):
    """Wall seconds, exit status, the last line of the report and the peak
    resident memory (KiB) of the tool."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.monotonic()
    done = subprocess.run([tool, "backup", inv, "-o", archive, "-j", str(jobs)],
                          capture_output=True, text=True)
    seconds = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    summary = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else done.stderr
    return seconds, done.returncode, summary, peak if peak > before else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--controllers", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=64)
    parser.add_argument("--sims", type=int, default=8)
    parser.add_argument("--failing", type=float, default=0)
    args = parser.parse_args()
    tool = os.path.join(args.build, "lumo")
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix="backup-bench-")
    programs = os.path.join(work, "programs")
    os.mkdir(programs)
    shutil.copy(os.path.join(source, "examples", "programs", "pick_and_place.pg"), programs)
    sims = start_sims(args.build, args.sims, programs)
    try:
        ports = [port for _, port in sims]
        one_inv = inventory(os.path.join(work, "one.toml"), ports, 1)
        singles = []
        for i in range(5):
            seconds, status, _, _ = backup(tool, one_inv, os.path.join(work, f"one{i}"), 1)
            if status != 0:
                raise SystemExit("backup_bench: one controller's backup failed")
            singles.append(seconds)
        one = statistics.median(singles)

        all_inv = inventory(os.path.join(work, "all.toml"), ports, args.controllers, args.failing)
        archive = os.path.join(work, "archive")
        load_before = os.getloadavg()
        seconds, status, summary, peak = backup(tool, all_inv, archive, args.jobs)
        load_after = os.getloadavg()
        again, status2, summary2, peak2 = backup(tool, all_inv, archive, args.jobs)
        commits = subprocess.run(["git", "-C", archive, "rev-list", "--count", "HEAD"],
                                 capture_output=True, text=True).stdout.strip()
        with open(os.path.join(archive, "STATUS.json")) as f:
            status_record = json.load(f)
        recorded = sum(1 for c in status_record["controllers"].values()
                       if c["last_result"] == "failed" and c["consecutive_failures"] == 2)
        target = 1.2 * args.controllers / args.jobs * one
        print(f"lumo backup, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
              f"{os.cpu_count()} cores, build {args.build}")
        print(f"load average before / after the run: {load_before[0]:.1f} / {load_after[0]:.1f}")
        print(f"one controller: {one:.3f} s (median of {len(singles)} runs of the tool)")
        print(f"{args.controllers} controllers on {args.sims} simulators, -j {args.jobs}: "
              f"{seconds:.2f} s, exit {status}: {summary}")
        print(f"  target 1.2 x {args.controllers} / {args.jobs} x {one:.3f} s = {target:.2f} s: "
              f"{'met' if seconds <= target else 'not met'} (ratio "
              f"{seconds / (args.controllers / args.jobs * one):.2f})")
        print(f"  peak resident memory of the tool: {peak / 1024:.1f} MiB" if peak else
              "  peak resident memory of the tool: not above an earlier run's")
        print(f"the same again, nothing changed: {again:.2f} s, exit {status2}: {summary2}; "
              f"{commits} commit(s) in the archive")
        if peak2:
            print(f"  peak resident memory of the tool: {peak2 / 1024:.1f} MiB")
        print(f"status record: {recorded} controllers failed in both runs, "
              f"{len(status_record['last_run']['failed'])} in the last run's list")
        return 0 if status == status2 == (1 if args.failing else 0) else 1
    finally:
        for p, _ in sims:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
