"""Load, save and the communication log."""
import errno
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

import lumo


def test_load_and_save_round_trip_with_results_callbacks_and_log(robot, sample_program, tmp_path):
    progress = []
    seen = []
    log = tmp_path / "session.log"
    with robot.log(log):
        loaded = robot.load(sample_program, on_question=lambda l: seen.append(l),
                            on_progress=lambda done, total: progress.append((done, total)))
    size = os.path.getsize(sample_program)
    assert isinstance(loaded, lumo.TransferResult)
    assert loaded.path == sample_program and loaded.bytes_transferred == size
    assert "Load completed: 2 loaded, 0 skipped\r\n" in loaded.lines
    assert list(loaded.lines) == [line for line in seen if line]  # "" marks a quiet spell
    assert progress[-1][0] == -1 and (size, size) in progress
    assert b"======== RCC LOG =======" in log.read_bytes()

    saved = tmp_path / "saved.pg"
    result = robot.save(saved, qualifier="/Q")
    assert saved.read_bytes() == open(sample_program, "rb").read()
    assert result.bytes_transferred == size
    assert "Save completed: 2 programs\r\n" in result.lines
    home = tmp_path / "home.pg"
    result = robot.save(str(home), programs=["home"])
    assert home.read_bytes().startswith(b".PROGRAM home")
    assert result.bytes_transferred == home.stat().st_size


def test_questions_go_to_the_host_first(robot, sample_program):
    robot.load(sample_program)  # the programs exist from here on
    kept = robot.load(sample_program, on_question=lambda l: None, timeout=0.5)
    assert "Load completed: 0 loaded, 2 skipped\r\n" in kept.lines  # the tables answer 0

    def yes(line):
        return "1\r\n" if line.startswith("Are you sure") else None

    replaced = robot.load(sample_program, on_question=yes, timeout=0.5)
    assert "Load completed: 2 loaded, 0 skipped\r\n" in replaced.lines


def test_saving_what_the_controller_lacks_writes_nothing(robot, tmp_path):
    target = tmp_path / "none.pg"
    result = robot.save(target, programs="nosuch")
    assert not target.exists() and result.bytes_transferred == 0
    assert "(E0203) No program to save\r\n" in result.lines
    assert robot.qor_error() == "No program to save"

    target.write_bytes(b"kept\r\n")
    assert robot.save(target, programs="nosuch").bytes_transferred == 0
    assert target.read_bytes() == b"kept\r\n"
    robot.command("ERESET")


def test_file_problems_are_raised_before_anything_is_sent(robot, tmp_path):
    (tmp_path / "folder").mkdir()
    (tmp_path / "zero.pg").write_bytes(b".PROGRAM a()\r\n\0\r\n.END\r\n")
    missing = str(tmp_path / "missing.pg")
    in_no_folder = str(tmp_path / "nosuch" / "saved.pg")
    folder = str(tmp_path / "folder")
    cases = [
        (lambda: robot.load(missing), FileNotFoundError, errno.ENOENT, missing),
        (lambda: robot.load(folder), IsADirectoryError, errno.EISDIR, folder),
        (lambda: robot.save(in_no_folder), FileNotFoundError, errno.ENOENT, in_no_folder),
        (lambda: robot.save(folder), IsADirectoryError, errno.EISDIR, folder),
        (lambda: robot.save(""), FileNotFoundError, errno.ENOENT, ""),
        (lambda: robot.log(in_no_folder).__enter__(), FileNotFoundError, errno.ENOENT,
         in_no_folder),
    ]
    log = tmp_path / "session.log"
    with robot.log(log):
        for call, error, code, name in cases:
            with pytest.raises(error) as failed:
                call()
            assert isinstance(failed.value, lumo.LumoFileError)
            assert isinstance(failed.value, lumo.LumoError)
            assert failed.value.errno == code and failed.value.filename == name
            assert failed.value.text is None
        with pytest.raises(lumo.LumoError, match="zero byte at offset 14"):
            robot.load(tmp_path / "zero.pg")
    assert b"LOAD" not in log.read_bytes() and b"SAVE" not in log.read_bytes()
    assert not (tmp_path / "nosuch").exists()


# Run as a user that file permissions bind (root passes every check).
PERMISSIONS = r"""
import os, sys
import lumo
folder = sys.argv[1]
session = lumo.Session(None)
calls = {
    "load unreadable": lambda: session.load(os.path.join(folder, "unreadable.pg")),
    "save read-only": lambda: session.save(os.path.join(folder, "read-only.pg")),
    "save in a closed folder": lambda: session.save(os.path.join(folder, "closed", "new.pg")),
    "log in a closed folder":
        lambda: session.log(os.path.join(folder, "closed", "a.log")).__enter__(),
}
for name, call in calls.items():
    try:
        call()
        print(name, "raised nothing")
    except PermissionError as e:
        print(name, type(e).__name__, isinstance(e, lumo.LumoError), os.path.basename(e.filename))
"""


@pytest.fixture
def shared_folder():
    """A folder that another user may enter (a test's tmp_path is its owner's alone)."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumo-permissions-"))
    os.chmod(folder, 0o755)
    yield folder
    for path in folder.rglob("*"):
        os.chmod(path, 0o700)
    shutil.rmtree(folder)


def test_permission_problems_are_permission_errors(sample_program, shared_folder):
    (shared_folder / "closed").mkdir()
    for name, mode in (("unreadable.pg", 0o000), ("read-only.pg", 0o444)):
        (shared_folder / name).write_bytes(open(sample_program, "rb").read())
        os.chmod(shared_folder / name, mode)
    os.chmod(shared_folder / "closed", 0o555)
    as_nobody = (lambda: os.setuid(65534)) if os.geteuid() == 0 else None
    # The other user may not be able to read the checkout or the build folder
    # (a clone in a folder of mode 0700): it gets the package and the library
    # from the shared folder.
    host = shared_folder / "host"
    shutil.copytree(os.path.dirname(lumo.__file__), host / "lumo",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(lumo.library_path(), host)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONPATH=str(host),
               LUMO_LIBRARY=str(host / os.path.basename(lumo.library_path())))
    done = subprocess.run([sys.executable, "-c", PERMISSIONS, str(shared_folder)], env=env,
                          capture_output=True, text=True, timeout=60, preexec_fn=as_nobody)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "load unreadable LumoPermissionError True unreadable.pg",
        "save read-only LumoPermissionError True read-only.pg",
        "save in a closed folder LumoPermissionError True new.pg",
        "log in a closed folder LumoPermissionError True a.log",
    ]


def test_a_silent_controller_times_out_the_transfer(simulator, sample_program):
    sim = simulator("--transfer-fault", "silent")
    with lumo.Session(sim.descriptor, timeout=0.5) as session:
        with pytest.raises(TimeoutError) as failed:
            session.load(sample_program)
    error = failed.value
    assert isinstance(error, lumo.LumoTimeout)
    assert error.text.startswith("LumoLoad() handle [0x")
    assert error.text.endswith("] Timeout error occurred.  Please restart the application. ")
    assert str(error) == f"load of {sample_program!r} timed out: the controller was quiet for 0.5 s"
    assert f"Loading...({sample_program})\r\n" in error.partial


def test_a_timed_out_transfer_leaves_the_session_broken_until_reconnect(simulator,
                                                                        sample_program, tmp_path):
    sim = simulator("--transfer-fault", "silent", "--programs", os.path.dirname(sample_program))
    with lumo.Session(sim.descriptor, timeout=0.5) as session:
        with pytest.raises(lumo.LumoTimeout):
            session.load(sample_program)
        assert session.broken
        # The controller may still be inside the load: nothing more is typed into it.
        for call in (lambda: session.save(tmp_path / "s.pg"), lambda: session.command("LOGOUT"),
                     lambda: session.command_lines("type 1", print)):
            with pytest.raises(lumo.LumoSessionBroken) as broken:
                call()
            assert isinstance(broken.value, ConnectionError)
            assert "reconnect()" in str(broken.value) and "timed out" in str(broken.value)
        # What does not type into a transfer still works.
        with session.log(tmp_path / "s.log"):
            assert session.last_error().endswith("Timeout error occurred.  Please restart "
                                                 "the application. ")
        with pytest.raises(lumo.LumoTimeout):  # the muted controller, not "broken"
            session.qor_error(timeout=0.3)
        session.reconnect()
        assert not session.broken
        assert session.command("type 6 * 7") == "42\r\n"
    session.reconnect()  # a closed session opens again too
    assert session.command("type 1") == "1\r\n"
    session.close()


@pytest.mark.parametrize("answer, outcome", [
    ("1", "2 loaded, 0 skipped"),      # the line end added
    ("1\r\n", "2 loaded, 0 skipped"),  # sent exactly
    (b"0\n", "0 loaded, 2 skipped"),
])
def test_an_answer_gets_its_line_end(simulator, sample_program, answer, outcome):
    sim = simulator("--programs", os.path.dirname(sample_program))
    asked = "Are you sure ? (Yes:1, No:0) "
    with lumo.Session(sim.descriptor, timeout=3) as session:
        loaded = session.load(sample_program,
                              on_question=lambda line: answer if line == asked else None)
    assert f"Load completed: {outcome}\r\n" in loaded.lines


def test_an_empty_answer_sends_nothing_and_keeps_a_quiet_transfer_open(simulator,
                                                                      sample_program):
    sim = simulator("--transfer-fault", "silent")
    quiet = []

    def answer(line):
        if line:
            return None
        quiet.append(line)
        return "" if len(quiet) < 6 else None  # then the time-out counts again

    with lumo.Session(sim.descriptor, timeout=0.5) as session:
        started = time.monotonic()
        with pytest.raises(lumo.LumoTimeout):
            session.load(sample_program, on_question=answer)
    # Five answered quiet spells of 250 ms did not count against the 0.5 s.
    assert time.monotonic() - started >= 1.5
    assert len(quiet) >= 6


def test_a_controller_that_hangs_up_is_not_said_to_be_quiet(simulator, sample_program, tmp_path):
    # The library reports the lost connection as a time-out, at once.
    sim = simulator("--transfer-fault", "drop", "--programs", os.path.dirname(sample_program))
    saved = str(tmp_path / "s.pg")
    for transfer, what in [(lambda s: s.load(sample_program), f"load of {sample_program!r}"),
                           (lambda s: s.save(saved), f"save into {saved!r}")]:
        with lumo.Session(sim.descriptor, timeout=20) as session:
            with pytest.raises(TimeoutError) as failed:
                transfer(session)
            assert str(failed.value) == f"{what} failed: the connection to the controller ended"
    with lumo.Session(sim.descriptor, timeout=20) as session:
        with pytest.raises(lumo.LumoTimeout) as failed:
            session.command("LOGOUT")
        assert str(failed.value) == "command 'LOGOUT': the connection to the controller ended"


def test_serial_transfers_count_the_bytes_of_the_files(simulator, sample_program, tmp_path):
    sim = simulator("--serial")
    progress = []
    with lumo.Session(sim.descriptor) as session:
        loaded = session.load(sample_program, on_progress=lambda *p: progress.append(p))
        saved = session.save(tmp_path / "saved.pg", on_progress=lambda *p: progress.append(p))
    assert progress == [(-1, 0), (-1, -1)]  # the block protocol reports no progress
    assert loaded.bytes_transferred == os.path.getsize(sample_program)
    assert saved.bytes_transferred == os.path.getsize(sample_program)
    assert (tmp_path / "saved.pg").read_bytes() == open(sample_program, "rb").read()
