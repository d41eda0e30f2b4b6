"""Sessions, commands, errors and time-outs."""
import pytest

import lumo


def test_version():
    assert lumo.version() == "1.0.1.107"


def test_command_returns_the_whole_output(robot):
    assert robot.command("type 6 * 7") == "42\r\n"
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


def test_timeouts_carry_the_partial_output(robot):
    with pytest.raises(lumo.LumoTimeout) as nothing:
        robot.command("WAIT 1500", timeout=200)
    assert nothing.value.partial == ""
    assert str(nothing.value) == "LumoCommandWithCallback() command timeout."
    robot.command("", timeout=5000)  # let the late prompt pass

    with pytest.raises(lumo.LumoTimeout) as some:
        robot.command("LINES 2\nWAIT 1500", timeout=300)
    assert some.value.partial.startswith("000001")
    robot.command("", timeout=5000)


def test_command_lines_replies_and_ends(robot):
    seen = []

    def answer(line):
        seen.append(line)
        return "1\r\n" if not line.endswith("\n") else None

    robot.command_lines("ASK", answer, timeout=300)
    assert seen == ["Are you sure ? (Yes:1, No:0) ", "1\r\n", "Answer: 1\r\n"]

    first = []
    robot.command_lines("LINES 5", lambda line: first.append(line) or False)
    assert len(first) == 1
    robot.command("", timeout=5000)


def test_callback_exceptions_come_out_and_the_session_goes_on(robot):
    def broken(line):
        raise ValueError("host bug")

    with pytest.raises(ValueError, match="host bug"):
        robot.command_lines("LINES 3", broken)
    with pytest.raises(lumo.LumoError, match="must not use its own session"):
        robot.command_lines("type 1", lambda line: robot.command("type 2"))
    assert robot.command("type 3", timeout=5000) == "3\r\n"


def test_qor_error(robot):
    robot.command("FROBNICATE")
    assert robot.qor_error() == "Unknown command"
    robot.command("ERESET")
    assert robot.qor_error() == "no error"


def test_failures_raise_the_librarys_text(simulator):
    with pytest.raises(lumo.LumoError) as bad:
        lumo.Session("TCPIP 10.0.0.5")
    assert bad.value.text == "LumoConnect() bad commu_port"

    session = lumo.Session(None)
    session.close()
    session.close()
    with pytest.raises(lumo.LumoError, match="closed"):
        session.command("type 1")
