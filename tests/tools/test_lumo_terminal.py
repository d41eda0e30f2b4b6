"""lumo on a pseudo-terminal: the progress bar, questions, and the shell."""
import os
import re
import select
import signal
import socket
import threading
import time

import pytest

from conftest import run_lumo
from qorsim_process import WAIT_S


def test_load_on_a_terminal_draws_a_bar(lumo_tool, terminal, sample_program):
    t = terminal(lumo_tool, "--sim", "load", sample_program)
    size = os.path.getsize(sample_program)
    bar = t.expect(rb"\r\x1b\[K.* \d+% \d+/" + f"{size} bytes ".encode() + rb"[0-9.]+ [KM]iB/s")
    summary = t.expect(f"load {size} bytes in ".encode() + rb"[0-9.]+ s, [0-9.]+ [KM]iB/s\r\n")
    assert t.wait() == 0
    # All bytes read is not the end: the controller may still refuse or ask.
    assert b"100%" not in bar.group(0) + summary.string


def test_a_question_stays_on_the_screen_while_it_waits(lumo_tool, terminal, simulator,
                                                        sample_program):
    sim = simulator("--programs", os.path.dirname(sample_program))
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "60000", "load", "--ask", sample_program)
    t.expect(rb"Are you sure \? \(Yes:1, No:0\) ")
    # The watcher redraws the bar once a second while a transfer is quiet:
    # none of it may come while the question waits for its answer.
    deadline = time.monotonic() + 2.5
    while time.monotonic() < deadline:
        ready, _, _ = select.select([t.fd], [], [], deadline - time.monotonic())
        if ready:
            t.seen += os.read(t.fd, 4096)
    assert t.seen == b"", t.seen
    t.send(b"1\r")
    t.expect(rb"Are you sure \? \(Yes:1, No:0\) ")
    t.send(b"0\r")
    done = t.expect(rb"Load completed: 1 loaded, 1 skipped")
    assert b"100%" not in done.string
    assert t.wait() == 0


def test_load_with_ask_lets_the_person_answer(lumo_tool, terminal, simulator, sample_program):
    sim = simulator("--programs", os.path.dirname(sample_program))
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "300", "load", "--ask", sample_program)
    for _ in range(2):
        t.expect(rb"Are you sure \? \(Yes:1, No:0\) ")
        t.send(b"1\r")
    t.expect(rb"Load completed: 2 loaded, 0 skipped")
    assert t.wait() == 0


def test_shell_runs_commands_with_history_and_questions(lumo_tool, terminal, simulator):
    sim = simulator()
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "300", "shell")
    t.prompt()
    t.send(b"type 20 + 1\r")
    t.expect(rb"\r\n21\r\n")
    t.prompt()
    t.send(b"\x1b[A\x7f2 * 2\r")  # up arrow brings the last line back; edit it
    t.expect(rb"\r\n24\r\n")
    t.prompt()
    t.send(b"ASK\r")
    t.prompt(rb"Are you sure \? \(Yes:1, No:0\) ")
    t.send(b"1\r")
    # The typed answer is shown once: the controller's echo of it is not.
    t.expect(rb"\A1\r\nAnswer: 1\r\n")
    t.end_shell()
    # The next shell remembers.
    t = terminal(lumo_tool, "-d", sim.descriptor, "shell")
    t.prompt()
    t.send(b"\x1b[A\x1b[A\r")
    t.expect(rb"\r\n24\r\n")
    t.end_shell()


def test_ctrl_c_abandons_the_command_and_keeps_the_session(lumo_tool, terminal, simulator):
    sim = simulator("--line-delay", "50")
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "10000", "shell")
    t.prompt()
    t.send(b"typo garbage")
    t.expect(rb"garbage")
    t.send(b"\x03")  # at the prompt: the line is dropped, a new prompt
    t.prompt(rb"\^C\r\nlumo> ")
    t.send(b"LINES 40\r")
    t.expect(rb"000001")
    t.send(b"\x03")
    t.expect(rb"\(command abandoned\)")
    t.prompt()
    t.send(b"type 5\r")
    t.expect(rb"\Atype 5\r\n5\r\n")  # the garbage is gone
    t.end_shell()


def test_shell_loads_and_saves(lumo_tool, terminal, sample_program, tmp_path):
    saved = tmp_path / "saved.pg"
    t = terminal(lumo_tool, "--sim", "shell")
    t.prompt()
    t.send(f":load {sample_program}\r".encode())
    t.expect(rb"Load completed: 2 loaded")
    t.prompt()
    t.send(f":save {saved} /Q\r".encode())
    t.expect(rb"Save completed: 2 programs")
    t.prompt()
    t.send(b":error\r")
    t.expect(rb"no error")
    t.end_shell()
    assert saved.read_bytes() == open(sample_program, "rb").read()


def test_the_simulator_of_sim_ends_with_a_killed_tool(lumo_tool, terminal):
    t = terminal(lumo_tool, "--sim", "shell")
    t.prompt()
    with open(f"/proc/{t.pid}/task/{t.pid}/children") as f:
        children = [int(pid) for pid in f.read().split()]
    assert len(children) == 1
    os.kill(t.pid, signal.SIGKILL)
    t.wait()
    deadline = time.monotonic() + WAIT_S
    while os.path.exists(f"/proc/{children[0]}") and time.monotonic() < deadline:
        time.sleep(0.05)  # bounded wait for the simulator to notice
    assert not os.path.exists(f"/proc/{children[0]}")


def test_ctrl_c_ends_a_load_at_once(lumo_tool, terminal, simulator, sample_program):
    sim = simulator("--transfer-fault", "silent")
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "600000", "load", sample_program)
    t.expect(rb"Loading\.\.\.")
    before = open(sample_program, "rb").read()
    t.send(b"\x03")
    t.expect(f'lumo: load of "{sample_program}" interrupted; the session is closed\r\n'.encode())
    assert t.wait() == 130
    assert open(sample_program, "rb").read() == before


def test_ctrl_c_ends_a_save_and_keeps_the_old_file(lumo_tool, terminal, simulator,
                                                   sample_program, tmp_path):
    sim = simulator("--transfer-fault", "silent", "--programs", os.path.dirname(sample_program))
    target = tmp_path / "old.pg"
    target.write_bytes(b"kept\r\n")
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "600000", "save", str(target))
    t.expect(rb"Saving\.\.\.")
    t.send(b"\x03")
    t.expect(rb"interrupted; the file is as it was and the session is closed\r\n")
    assert t.wait() == 130
    assert target.read_bytes() == b"kept\r\n"
    assert os.listdir(tmp_path) == ["old.pg"]


def test_ctrl_c_at_a_question_in_the_shell_ends_the_transfer(lumo_tool, terminal, simulator,
                                                             sample_program):
    sim = simulator("--programs", os.path.dirname(sample_program))
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "300", "shell")
    t.prompt()
    t.send(f":load {sample_program}\r".encode())
    t.expect(rb"Are you sure \? \(Yes:1, No:0\) ")
    t.send(b"\x03")
    t.expect(rb"interrupted; the session is closed\r\n")
    t.expect(rb"lumo: connected again\r\n")
    t.prompt()
    t.send(b"type 5\r")
    t.expect(rb"\r\n5\r\n")
    t.end_shell()


def test_a_quiet_command_in_the_shell_is_shown_as_waiting(lumo_tool, terminal, simulator):
    sim = simulator()
    # Without -t the shell waits a second for a line: a question shows soon.
    t = terminal(lumo_tool, "-d", sim.descriptor, "shell")
    t.prompt()
    started = time.monotonic()
    t.send(b"ASK\r")
    t.prompt(rb"Are you sure \? \(Yes:1, No:0\) ")
    assert time.monotonic() - started < 4  # 5 s for a command of lumo cmd
    t.send(b"1\r")
    t.expect(rb"Answer: 1\r\n")
    t.prompt()
    # A command quieter than that is waited for, not failed.
    t.send(b"WAIT 2500\r")
    t.expect(rb"lumo: no output for 1000 ms; waiting for the controller \(Ctrl-C stops waiting\)"
             rb"\r\n")
    t.prompt()
    assert b"lumo:" not in t.seen
    t.send(b"type 5\r")
    t.expect(rb"\Atype 5\r\n5\r\n")
    t.prompt()
    # Ctrl-C ends the waiting; the shell then checks whether the controller answers.
    t.send(b"WAIT 600000\r")
    t.expect(rb"waiting for the controller")
    t.send(b"\x03")
    t.expect(rb"lumo: stopped waiting\r\n")
    t.expect(rb"lumo: the controller does not answer \(:reconnect opens the session again\)\r\n")
    t.prompt()
    t.send(b":reconnect\r")
    t.expect(rb"lumo: connected again\r\n")
    t.prompt()
    t.send(b"type 5\r")
    t.expect(rb"\r\n5\r\n")
    t.end_shell()


def test_a_long_line_in_the_shell_is_output_not_a_question(lumo_tool, terminal, simulator):
    sim = simulator()
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "2000", "shell")
    t.prompt()
    t.send(b"LINES 1 5000\r")
    line = (b"000001" + b"ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 200)[:5000]
    t.expect(b"\r\n" + line + b"\r\n")
    t.end_shell()


TYPED = [
    ("UTF-8", 'type "héllo ✓"'.encode(), 'héllo ✓'.encode()),
    ("Latin-1", b'type "h\xe9llo \xfc"', b"h\xe9llo \xfc"),
]


@pytest.mark.parametrize("lang", [None, "C", "C.UTF-8"])
@pytest.mark.parametrize("name, line, output", TYPED, ids=[c[0] for c in TYPED])
def test_typed_text_passes_byte_for_byte(lumo_tool, terminal, simulator, tmp_path, lang, name,
                                         line, output):
    sim = simulator()
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    if lang:
        env["LANG"] = lang
    t = terminal(lumo_tool, "-d", sim.descriptor, "shell", env=env)
    t.prompt()
    t.send(line + b"\r")
    t.expect(b"\r\n" + re.escape(output) + b"\r\n")
    t.end_shell()
    # The history keeps the line as typed (its blanks written as \040).
    assert line.replace(b" ", b"\\040") in (tmp_path / ".lumo_history").read_bytes()
    # The same from a pipe.
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "shell", stdin=line + b"\n")
    assert b"\n" + output + b"\n" in done.stdout


def test_shell_commands_without_their_file_say_how(lumo_tool, terminal):
    t = terminal(lumo_tool, "--sim", "shell")
    t.prompt()
    t.send(b":load\r")
    t.expect(rb"lumo: usage: :load FILE \[/QUALIFIER\]\r\n")
    t.prompt()
    t.send(b":save\r")
    t.expect(rb"lumo: usage: :save FILE \[PROGRAMS\] \[/QUALIFIER\]\r\n")
    t.end_shell()


class LineController:
    """A controller of the test's own over loopback: it logs the host in at
    the first line and hands every later one (telnet negotiation left out) to
    answer(). Once keep_the_rest() is called, it keeps every byte the host
    sends until the host hangs up, and answers nothing more."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.descriptor = f"TCP 127.0.0.1 {self.port} 5000 1"
        self.kept = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def keep_the_rest(self):
        self.kept = b""

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            conn.settimeout(WAIT_S)
            pending, logged_in = b"", False
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                pending += chunk
                while self.kept is None and b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    line = line.rstrip(b"\r")
                    if line.startswith(b"\xff"):
                        continue
                    if not logged_in:
                        logged_in = True
                        conn.sendall(line + b"\r\n> ")
                    else:
                        self.answer(conn, line)
                if self.kept is not None:
                    self.kept += pending
                    pending = b""

    def join(self):
        self.thread.join(WAIT_S)
        self.listener.close()
        assert not self.thread.is_alive()

    def close(self):
        self.listener.close()


class AskingController(LineController):
    """Asks at the first LOAD, then keeps what the host sends after it."""

    def answer(self, conn, line):
        if line.startswith(b"LOAD"):
            conn.sendall(line + b"\r\nLoading...(using.rcc)\r\n"
                         b"Are you sure ? (Yes:1, No:0) ")
            self.keep_the_rest()
        else:
            conn.sendall(line + b"\r\n\r\n> ")


def test_ctrl_c_at_a_question_ends_the_load_without_answering(lumo_tool, terminal,
                                                              sample_program):
    controller = AskingController()
    t = terminal(lumo_tool, "-d", controller.descriptor, "-t", "60000",
                 "load", "--ask", sample_program)
    t.expect(rb"Are you sure \? \(Yes:1, No:0\) ")
    t.send(b"\x03")
    t.expect(rb"interrupted; the session is closed\r\n")
    assert t.wait() == 130
    controller.join()
    # Not even the answer tables' "0": the person ended the transfer.
    assert controller.kept == b""


def test_ctrl_c_ends_a_silent_command_at_once(lumo_tool, terminal, simulator):
    sim = simulator()
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "600000", "shell")
    t.prompt()
    t.send(b"WAIT 600000\r")
    t.expect(rb"WAIT 600000\r\n")
    t.send(b"\x03")
    t.expect(rb"\(command abandoned: the controller was silent, so the session was closed\)\r\n")
    t.expect(rb"lumo: connected again\r\n")
    t.prompt()
    t.send(b"type 5\r")
    t.expect(rb"\r\n5\r\n")
    t.end_shell()
    # And a command of cmd: the status says it was interrupted.
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "600000", "cmd", "type 1\nWAIT 600000")
    t.expect(rb"1\r\n")
    t.send(b"\x03")
    t.expect(rb'lumo: "(type 1|WAIT 600000)" interrupted; the session is closed\r\n')
    assert t.wait() == 130


def write_big_program(folder, lines):
    """One program of the given number of lines, about 40 bytes each."""
    folder.mkdir()
    body = b"".join(b"  x = %07d ; a line of the program\r\n" % i for i in range(lines))
    (folder / "big.pg").write_bytes(b".PROGRAM big()\r\n" + body + b".END\r\n")
    return folder / "big.pg"


def test_progress_is_drawn_by_time_not_per_line(lumo_tool, terminal, tmp_path):
    programs = tmp_path / "programs"
    write_big_program(programs, 100_000)
    saved = tmp_path / "saved.pg"
    started = time.monotonic()
    t = terminal(lumo_tool, "--sim", "--sim-programs", str(programs), "save", str(saved))
    summary = t.expect(rb"save (\d+) bytes in [0-9.]+ s, [0-9.]+ [KM]iB/s\r\n")
    assert t.wait() == 0
    elapsed = time.monotonic() - started
    # A bar per saved line would be 100,000 drawings; by time it is about
    # ten a second. A save has no total: bytes, rate and time instead.
    draws = summary.string.count(b"\r\x1b[Ksave ")
    assert 1 <= draws <= 10 * elapsed + 5, (draws, elapsed)
    assert b"(total not known)" in summary.string
    assert int(summary.group(1)) == saved.stat().st_size


def test_plain_progress_lines_are_few(lumo_tool, tmp_path):
    programs = tmp_path / "programs"
    big = write_big_program(programs, 100_000)
    done = run_lumo(lumo_tool, "--sim", "--sim-programs", str(programs), "load", str(big), "--yes")
    assert done.returncode == 0, done.stderr
    tenths = re.findall(rb"load (\d+) of (\d+) bytes \((\d+)%\)\n", done.stderr)
    assert 5 <= len(tenths) <= 10, done.stderr
    assert [int(p) for _, _, p in tenths] == sorted(int(p) for _, _, p in tenths)
    assert all(int(p) < 100 for _, _, p in tenths)
    started = time.monotonic()
    done = run_lumo(lumo_tool, "--sim", "--sim-programs", str(programs), "save",
                    str(tmp_path / "saved.pg"))
    elapsed = time.monotonic() - started
    assert done.returncode == 0, done.stderr
    # Without a total, a line every few seconds, then the summary.
    lines = done.stderr.splitlines()
    assert len(lines) <= elapsed / 3 + 1, lines
    assert re.fullmatch(rb"save \d+ bytes in [0-9.]+ s, [0-9.]+ [KM]iB/s", lines[-1])


def test_the_shell_opens_the_session_again_after_a_transfer_timed_out(lumo_tool, terminal,
                                                                      simulator, sample_program):
    sim = simulator("--transfer-fault", "silent")
    t = terminal(lumo_tool, "-d", sim.descriptor, "-t", "300", "shell")
    t.prompt()
    t.send(f":load {sample_program}\r".encode())
    t.expect(rb"the controller stopped answering: nothing within 300 ms \(-t\)\r\n")
    # The controller may still be inside the load: the next line would answer it.
    t.expect(rb"lumo: connected again\r\n")
    t.prompt()
    t.send(b"type 5\r")
    t.expect(rb"\r\n5\r\n")
    t.end_shell()


class SlowAsker(LineController):
    """Thinks 1.5 s before it asks, at every command but the check the
    library makes when it connects."""

    asking = False

    def answer(self, conn, line):
        if self.asking:
            self.asking = False
            conn.sendall(line + b"\r\nAnswer: " + line + b"\r\n> ")
        elif line == b'type ""':
            conn.sendall(line + b"\r\n\r\n> ")
        else:
            conn.sendall(line + b"\r\n")
            time.sleep(1.5)
            conn.sendall(b"Go on ? (Y/N) ")
            self.asking = True


def test_a_question_after_a_quiet_spell_is_the_shells_prompt(lumo_tool, terminal):
    controller = SlowAsker()
    try:
        t = terminal(lumo_tool, "-d", controller.descriptor, "shell")
        t.prompt()
        t.send(b"THINK\r")
        t.expect(rb"waiting for the controller")
        t.prompt(rb"Go on \? \(Y/N\) ")
        t.send(b"Y\r")
        t.expect(rb"Answer: Y\r\n")
        t.end_shell()
    finally:
        controller.close()
