"""Sessions, commands, errors and time-outs."""
import os
import pydoc
import signal
import subprocess
import sys
import time
import typing

import pytest

import lumo
from qorsim_process import Simulator


def test_version():
    assert lumo.version() == "1.0.1.107"


def test_command_returns_the_whole_output(robot):
    assert robot.command("type 6 * 7") == "42\r\n"
    # Each line its own command: no echo of the second line in the output.
    assert robot.command("type 1\ntype 2") == "1\r\n2\r\n"
    # Longer than the library's 4 KB response buffer: nothing is cut.
    output = robot.command("LINES 100 78")
    assert len(output) == 100 * 80
    assert output.startswith("000001ABC") and output.endswith("000100" + "ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 2 + "ABCDEFGHIJKLMNOPQRST\r\n")


@pytest.mark.parametrize("encoding, text", [("latin-1", "\x82\xe9"), ("cp1252", "\u201a\xe9")])
def test_texts_are_decoded_with_the_sessions_encoding(robot, encoding, text):
    robot.encoding = encoding
    try:
        assert robot.command("type $CHR(130), $CHR(233)") == text[0] + " " + text[1] + "\r\n"
        assert robot.command(b"type 1") == "1\r\n"  # bytes pass as they are
    finally:
        robot.encoding = "latin-1"


def _resynchronise(robot):
    """Waits until a command's own output comes back, past late output of
    commands that were not waited for."""
    for _ in range(20):
        if robot.command("type 7", timeout=5) == "7\r\n":
            return
    pytest.fail("the session never got back in step")


def test_timeouts_are_seconds_and_a_timeout_is_a_timeout_error(robot):
    with pytest.raises(TimeoutError) as nothing:
        robot.command("WAIT 3000", timeout=0.2)
    error = nothing.value
    assert isinstance(error, lumo.LumoTimeout) and isinstance(error, lumo.LumoError)
    assert error.partial == ""
    assert error.text == "LumoCommandWithCallback() command timeout."
    assert str(error) == "command 'WAIT 3000': the controller sent nothing for 0.2 s"
    _resynchronise(robot)

    # The session's own default is seconds as well.
    robot.timeout = 0.3
    try:
        with pytest.raises(lumo.LumoTimeout) as some:
            robot.command("LINES 2\nWAIT 3000")
    finally:
        robot.timeout = 3.0
    assert some.value.partial.startswith("000001")
    _resynchronise(robot)

    # A question that nobody answers is named.
    with pytest.raises(lumo.LumoTimeout) as asked:
        robot.command("ASK", timeout=0.3)
    assert str(asked.value) == ("command 'ASK': the controller sent nothing for 0.3 s "
                                "after 'Are you sure ? (Yes:1, No:0)'")
    _resynchronise(robot)

    # 0 sends and does not wait.
    assert robot.command("WAIT 200", timeout=0) == ""
    _resynchronise(robot)


@pytest.mark.parametrize("value, error", [
    (0.0005, ValueError),  # below the library's millisecond
    (-1, ValueError),
    (float("nan"), ValueError),
    (float("inf"), ValueError),
    (3e6, ValueError),  # beyond 2**31 milliseconds
    ("5", TypeError),
    (True, TypeError),
])
def test_timeouts_the_library_cannot_take_are_refused(offline, value, error):
    with pytest.raises(error):
        lumo.Session(None, timeout=value)
    with pytest.raises(error):
        offline.timeout = value
    with pytest.raises(error):
        offline.command("type 1", timeout=value)
    with pytest.raises(error):
        offline.qor_error(timeout=value)
    assert offline.timeout == 5.0


def test_default_and_accepted_timeouts(offline):
    assert offline.timeout == 5.0
    assert lumo.Session(None, timeout=None).timeout == 5.0
    for value in (0, 0.001, 2, 2147483.647):
        offline.timeout = value
        assert offline.timeout == float(value)


@pytest.mark.parametrize("call, error", [
    (lambda s, p: lumo.Session(42), TypeError),
    (lambda s, p: lumo.Session("TCP 127.0.0.1", encoding=1), TypeError),
    (lambda s, p: lumo.Session("TCP 127.0.0.1", encoding="no-such-codec"), LookupError),
    (lambda s, p: lumo.Session("TCP 127.0.0.1\0 10023"), ValueError),
    (lambda s, p: s.command(42), TypeError),
    (lambda s, p: s.command(None), TypeError),
    (lambda s, p: s.command("type 1\0type 2"), ValueError),  # would be cut short
    (lambda s, p: s.command_lines("type 1", "not a function"), TypeError),
    (lambda s, p: s.load(42), TypeError),
    (lambda s, p: s.load(p + "\0"), ValueError),
    (lambda s, p: s.load(p, on_progress=5), TypeError),
    (lambda s, p: s.load(p, qualifier=3), TypeError),
    (lambda s, p: s.save(p + ".saved", programs=["main", 1]), TypeError),
    (lambda s, p: s.save(p + ".saved", programs=[]), ValueError),  # not "save all"
    (lambda s, p: s.log(3).__enter__(), TypeError),
], ids=lambda x: "" if callable(x) else x.__name__)
def test_wrong_arguments_raise_the_standard_exceptions(offline, sample_program, call, error):
    with pytest.raises(error):
        call(offline, sample_program)


def test_repr_shows_the_session_without_its_handle(offline):
    assert repr(offline) == "<lumo.Session descriptor=None timeout=5.0 encoding='latin-1' open>"
    offline.close()
    assert offline.closed
    assert repr(offline).endswith(" closed>")
    assert "0x" not in repr(offline)


def test_help_and_type_hints_document_the_package():
    text = pydoc.render_doc(lumo.Session, renderer=pydoc.plaintext)
    for name in dir(lumo.Session):
        if not name.startswith("_"):
            assert getattr(lumo.Session, name).__doc__, f"Session.{name} has no docstring"
    for phrase in ("seconds", "TransferResult", "ConnectionError", "FileNotFoundError"):
        assert phrase in text
    for name in lumo.__all__:
        assert getattr(lumo, name).__doc__, f"lumo.{name} has no docstring"
    assert typing.get_type_hints(lumo.Session.load)["return"] is lumo.TransferResult
    assert typing.get_type_hints(lumo.Session.command)["return"] is str
    assert os.path.exists(os.path.join(os.path.dirname(lumo.__file__), "py.typed"))


def test_command_lines_replies_and_ends(robot):
    seen = []

    def answer(line):
        seen.append(line)
        return "1\r\n" if not line.endswith("\n") else None

    robot.command_lines("ASK", answer, timeout=0.3)
    assert seen == ["Are you sure ? (Yes:1, No:0) ", "1\r\n", "Answer: 1\r\n"]

    first = []
    robot.command_lines("LINES 5", lambda line: first.append(line) or False)
    assert len(first) == 1
    _resynchronise(robot)


def test_a_line_longer_than_the_librarys_line_reaches_on_line_whole(robot):
    # The library hands it over in pieces without line end, which a line
    # function would take for a question and answer.
    seen = []

    def answer(line):
        seen.append(line)
        return "1\r\n" if not line.endswith("\n") else None

    robot.command_lines("LINES 2 9000", answer, timeout=2)
    assert [len(line) for line in seen] == [9002, 9002]
    assert seen[1].startswith("000002ABC") and seen[1].endswith("\r\n")
    assert robot.command("LINES 1 8190") == seen[0][:8190] + "\r\n"
    assert robot.command("type 3") == "3\r\n"


def test_callback_exceptions_come_out_and_the_session_goes_on(robot):
    def broken(line):
        raise ValueError("host bug")

    with pytest.raises(ValueError, match="host bug"):
        robot.command_lines("LINES 3", broken)
    with pytest.raises(lumo.LumoError, match="must not use its own session"):
        robot.command_lines("type 1", lambda line: robot.command("type 2"))
    assert robot.command("type 3", timeout=5) == "3\r\n"


def test_qor_error_comes_without_the_controllers_line_ends(robot):
    robot.command("FROBNICATE")
    assert robot.qor_error() == "Unknown command"
    robot.command("ERESET")
    assert robot.qor_error(timeout=2.5) == "no error"


def _stop_process(process):
    """Stops a process and waits until every thread of it has stopped: kill()
    returns before a busy machine has got round to each thread, which may
    still answer meanwhile."""
    process.send_signal(signal.SIGSTOP)
    tasks = f"/proc/{process.pid}/task"
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        states = []
        for task in os.listdir(tasks):
            with open(f"{tasks}/{task}/stat") as stat:
                states.append(stat.read().rsplit(")", 1)[1].split()[0])
        if all(state in "tT" for state in states):
            return
        time.sleep(0.01)
    pytest.fail("the simulator did not stop")


def test_qor_error_of_a_controller_that_does_not_answer_is_a_timeout(simulator):
    sim = simulator()
    with lumo.Session(sim.descriptor) as session:
        _stop_process(sim.process)
        try:
            with pytest.raises(TimeoutError) as silent:
                session.qor_error(timeout=0.3)  # not "no error"
        finally:
            sim.process.send_signal(signal.SIGCONT)
        assert str(silent.value) == "command 'type ERROR': the controller sent nothing for 0.3 s"


def _closed_port():
    sim = Simulator()
    sim.stop()
    return sim.port


def test_failed_connects_are_connection_errors_that_say_why(simulator, tmp_path):
    mute = simulator("--no-login-prompt")
    silent = simulator("--no-echo")
    closed = _closed_port()
    cases = [
        ("TCPIP 10.0.0.5", "bad commu_port", "the descriptor is not valid"),
        # A refused connection and a controller that says nothing are told apart.
        (f"TCP 127.0.0.1 {closed} 2000 1", "can't connect TCP/IP",
         f"nothing listens at 127.0.0.1:{closed} (connection refused)"),
        (silent.descriptor, "can't connect TCP/IP",
         f"127.0.0.1:{silent.port} accepts the connection, but the controller did not answer"),
        (f"tcp 127.0.0.1 {mute.port} 1000 1", "can't login",
         "the controller did not show its prompt after the login"),
        # The library says "TCP/IP" for every kind; the message names the kind.
        (f"COM1 device={tmp_path / 'no-such-port'}", "can't connect TCP/IP",
         "the serial port cannot be opened or set up"),
        ("", "can't connect TCP/IP", "the descriptor is empty"),
        ("FOO 1", "can't connect TCP/IP", "the descriptor names no known kind of connection"),
    ]
    for descriptor, text, message in cases:
        with pytest.raises(ConnectionError) as failed:
            lumo.Session(descriptor)
        assert isinstance(failed.value, lumo.LumoConnectionError)
        assert isinstance(failed.value, lumo.LumoError)
        assert failed.value.text == "LumoConnect() " + text
        assert str(failed.value).startswith(f"cannot connect to {descriptor!r}: {message}")
        assert "Lumo" not in str(failed.value) and "TCP/IP" not in str(failed.value)


# disconnect_all() closes every session of the process: run it in one of its own.
DISCONNECT_ALL = """
import sys
import lumo
session = lumo.Session(None)
lumo.disconnect_all()
try:
    session.load(sys.argv[1])
except lumo.LumoError as e:
    print(e)
    print(e.text.endswith("] was not found."))
session.close()
"""


def test_calls_on_a_session_that_disconnect_all_closed_say_so(sample_program):
    done = subprocess.run([sys.executable, "-c", DISCONNECT_ALL, sample_program],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == (f"load of {sample_program!r} failed: the session is no longer open "
                           "(lumo.disconnect_all() closed it)\nTrue\n")


def test_a_closed_session_refuses_calls(offline):
    offline.close()
    offline.close()
    with pytest.raises(lumo.LumoError, match="closed"):
        offline.command("type 1")
