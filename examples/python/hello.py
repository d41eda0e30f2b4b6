"""hello.py: a Python host. It connects, runs a command, loads a program
answering the controller's "Are you sure ?" with 1, saves it back with a
communication log, provokes a time-out, and reads the controller's error.

    python3 hello.py "TCP 127.0.0.1 10023" pick_and_place.pg saved.pg

From a checkout with a build in build/, no installing needed:

    build/qorsim --port 10023 &
    PYTHONPATH=python python3 examples/python/hello.py "TCP 127.0.0.1 10023" \
        examples/programs/pick_and_place.pg /tmp/saved.pg
"""
import sys

import lumo


def progress(done, total):
    # total is the file's size for a load, and not known (-1) for a save.
    if done < 0:
        print("  progress: finished")
    else:
        print(f"  progress: {done} bytes" + (f" of {total}" if total > 0 else ""))


def answer(line):
    # Every line of the controller comes here first; None lets the tables answer.
    return "1\r\n" if line.startswith("Are you sure") else None


descriptor, program, saved = sys.argv[1:4]
print("Lumo", lumo.version())
with lumo.Session(descriptor, timeout=5.0) as robot:  # time-outs in seconds
    print(robot.command("type 6 * 7"), end="")
    with robot.log(saved + ".log"):
        loaded = robot.load(program, on_question=answer, on_progress=progress)
        print("loaded", loaded.bytes_transferred, "bytes")
        print("saved", robot.save(saved, on_progress=progress).bytes_transferred, "bytes")
    try:
        robot.command("WAIT 2000", timeout=0.3)
    except TimeoutError as timeout:  # lumo.LumoTimeout
        print("time-out:", timeout, "after", repr(timeout.partial))
    robot.command("")  # the late prompt of WAIT
    robot.command("FROBNICATE")
    print("controller's error:", robot.qor_error())
