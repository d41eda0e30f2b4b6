"""lumo as a script or a person uses it: output, exit status, error texts."""
import filecmp
import os

import pytest

from conftest import run_lumo


def test_cmd_prints_only_the_output(lumo_tool):
    done = run_lumo(lumo_tool, "--sim", "cmd", "type", '"six times seven:"', "6", "*", "7")
    assert (done.returncode, done.stdout, done.stderr) == (0, b"six times seven: 42\n", b"")


@pytest.mark.parametrize("args, status, stderr", [
    ([], 2, b"lumo: A subcommand is required (lumo --help)\n"),
    (["cmd", "type", "1"], 2, b"lumo: give the controller with -d DESCRIPTOR, or --sim\n"),
    (["--sim", "-d", "TCP 127.0.0.1", "version"], 2, None),
    (["--bogus", "version"], 2, None),
    (["-d", "TCP 127.0.0.1 1 3000", "cmd", "type", "1"], 1,
     b"lumo: LumoConnect() can't connect TCP/IP\n"),
    (["-d", "TCPIP 10.0.0.5", "cmd", "type", "1"], 1, b"lumo: LumoConnect() bad commu_port\n"),
    (["--sim", "-t", "200", "cmd", "WAIT", "3000"], 1,
     b"lumo: LumoCommandWithCallback() command timeout.\n"),
])
def test_failures_exit_with_one_line_on_stderr(lumo_tool, args, status, stderr):
    done = run_lumo(lumo_tool, *args)
    assert done.returncode == status
    assert done.stdout == b""
    assert done.stderr.count(b"\n") == 1
    if stderr is not None:
        assert done.stderr == stderr


@pytest.mark.parametrize("sub", [None, "cmd", "load", "save", "shell", "error", "version"])
def test_every_subcommand_has_help(lumo_tool, sub):
    done = run_lumo(lumo_tool, *([sub] if sub else []), "--help")
    assert done.returncode == 0
    assert (b"Usage: lumo " + (sub.encode() + b" " if sub else b"")) in done.stdout


def test_version_and_error(lumo_tool):
    assert run_lumo(lumo_tool, "version").stdout == b"1.0.1.107\n"
    assert run_lumo(lumo_tool, "--version").stdout == b"1.0.1.107\n"
    done = run_lumo(lumo_tool, "--sim", "error")
    assert (done.returncode, done.stdout) == (0, b"no error\n")


def test_load_then_save_gives_the_same_bytes_with_a_log(lumo_tool, simulator, sample_program,
                                                        tmp_path):
    sim = simulator()
    log = tmp_path / "session.log"
    loaded = run_lumo(lumo_tool, "-d", sim.descriptor, "--log", str(log), "load", sample_program)
    assert loaded.returncode == 0, loaded.stderr
    # Not a terminal: plain progress lines, no bar.
    assert b"\r" not in loaded.stdout
    size = os.path.getsize(sample_program)
    assert f"load {size} of {size} bytes (100%)\n".encode() in loaded.stdout
    assert b"Load completed: 2 loaded, 0 skipped\n" in loaded.stdout
    assert b"======== RCC LOG =======" in log.read_bytes()

    saved = tmp_path / "saved.pg"
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "save", str(saved), "-q", "/Q")
    assert done.returncode == 0, done.stderr
    assert b"Save completed: 2 programs\n" in done.stdout
    assert filecmp.cmp(sample_program, saved, shallow=False)

    one = tmp_path / "one.pg"
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "save", str(one), "home")
    assert done.returncode == 0, done.stderr
    assert one.read_bytes().startswith(b".PROGRAM home")


def test_save_of_nothing_fails_with_the_controllers_message(lumo_tool, tmp_path):
    target = tmp_path / "none.pg"
    done = run_lumo(lumo_tool, "--sim", "save", str(target))
    assert done.returncode == 1
    assert done.stderr == f"lumo: nothing saved into {target}: No program to save\n".encode()
    assert not target.exists()


def test_save_of_nothing_keeps_an_existing_file_and_fails(lumo_tool, tmp_path):
    target = tmp_path / "old.pg"
    target.write_bytes(b"kept\r\n")
    done = run_lumo(lumo_tool, "--sim", "save", str(target), "nosuch")
    assert done.returncode == 1
    assert b"nothing saved" in done.stderr
    assert target.read_bytes() == b"kept\r\n"


def test_a_load_failure_shows_the_librarys_text(lumo_tool, tmp_path):
    done = run_lumo(lumo_tool, "--sim", "load", str(tmp_path / "missing.pg"))
    assert done.returncode == 1
    assert done.stderr.startswith(b"lumo: LumoLoad() handle [0x")
    assert done.stderr.endswith(b"] It failed in Open of the file. \n")


# The README's rcc.ini: a row of [LoadMsg] wins over the built-in answer 0.
RCC_INI = b"[LoadMsg]\r\n1=Are you sure ? (Yes:1, No:0) | 1\r\n"


@pytest.mark.parametrize("ini, outcome", [(None, b"0 loaded, 2 skipped"),
                                          (RCC_INI, b"2 loaded, 0 skipped")])
def test_the_answer_tables_and_an_rcc_ini(lumo_tool, simulator, sample_program, tmp_path, ini,
                                          outcome):
    sim = simulator("--programs", os.path.dirname(sample_program))
    if ini:
        (tmp_path / "rcc.ini").write_bytes(ini)
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "500", "load", sample_program,
                    cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert b"Load completed: " + outcome + b"\n" in done.stdout
