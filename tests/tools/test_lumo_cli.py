"""lumo as a script or a person uses it: output, exit status, error texts."""
import fcntl
import filecmp
import os
import re
import socket
import string
import subprocess
import time

import pytest

from conftest import WAIT_S, run_lumo


def test_cmd_prints_only_the_output(lumo_tool):
    done = run_lumo(lumo_tool, "--sim", "cmd", "type", '"six times seven:"', "6", "*", "7")
    assert (done.returncode, done.stdout, done.stderr) == (0, b"six times seven: 42\n", b"")


def refused_port():
    """A loopback port that nobody listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def assert_one_plain_line(stderr):
    """One line for a person: no export names, no handles, no trailing blanks."""
    assert stderr.count(b"\n") == 1 and stderr.endswith(b"\n"), stderr
    for leak in (b"Lumo", b"0x", b"Please restart", b" \n"):
        assert leak not in stderr, stderr


@pytest.mark.parametrize("args, status, stderr", [
    ([], 2, b"lumo: A subcommand is required (lumo --help)\n"),
    (["frobnicate", "-d", "TCP 127.0.0.1"], 2,
     b'lumo: unknown subcommand "frobnicate" (lumo --help lists them)\n'),
    (["cmd", "type", "1"], 2, b"lumo: give the controller with -d DESCRIPTOR, or --sim\n"),
    (["--sim", "-d", "TCP 127.0.0.1", "version"], 2, None),
    (["--bogus", "version"], 2, None),
    (["--sim", "--log", "/nonexistent/folder/s.log", "cmd", "type", "1"], 2,
     b'lumo: cannot open the log "/nonexistent/folder/s.log": No such file or directory\n'),
    (["-d", "TCPIP 10.0.0.5", "cmd", "type", "1"], 2,
     b'lumo: cannot connect to "TCPIP 10.0.0.5": the first word must be TCP, then the address: '
     b'"TCP 192.168.0.2 [PORT [MS [NODELAY]]]"\n'),
    (["-d", "Tcp 10.0.0.5", "cmd", "type", "1"], 2,
     b'lumo: cannot connect to "Tcp 10.0.0.5": not a descriptor: it begins with TCP or COM '
     b'(in capitals or in small letters), or is 7QZ\n'),
    (["-d", "COM1 baud=4800", "cmd", "type", "1"], 2,
     b'lumo: cannot connect to "COM1 baud=4800": serial port settings: '
     b'baud=4800 is not one of 9600, 19200, 38400\n'),
    (["-d", "COM3 parity=X", "cmd", "type", "1"], 2,
     b'lumo: cannot connect to "COM3 parity=X": serial port settings: '
     b'parity=X is not one of N, E, O\n'),
    (["-d", "COM1 device=/nonexistent/tty", "cmd", "type", "1"], 3,
     b'lumo: cannot connect to "COM1 device=/nonexistent/tty": serial port /nonexistent/tty: '
     b'No such file or directory\n'),
    (["--sim", "--sim-programs", "/nonexistent/folder", "cmd", "DIRECTORY"], 2,
     b'lumo: cannot fill the simulator from "/nonexistent/folder": No such file or directory\n'),
    (["-d", "TCP 127.0.0.1", "--sim-programs", "/tmp", "cmd", "DIRECTORY"], 2,
     b"lumo: --sim-programs goes with --sim\n"),
    (["--sim", "-t", "200", "cmd", "WAIT", "3000"], 4,
     b'lumo: "WAIT 3000": no output within 200 ms (-t)\n'),
])
def test_failures_exit_with_one_line_on_stderr(lumo_tool, args, status, stderr):
    done = run_lumo(lumo_tool, *args)
    assert done.returncode == status
    assert done.stdout == b""
    assert_one_plain_line(done.stderr)
    if stderr is not None:
        assert done.stderr == stderr


def test_a_failed_connect_is_diagnosed(lumo_tool, simulator, tmp_path):
    port = refused_port()
    cases = [
        (f"TCP 127.0.0.1 {port} 3000", f"127.0.0.1:{port}: Connection refused"),
        (f"TCP 127.0.0.1 {simulator('--no-login-prompt').port} 1000",
         "accepts the connection, but the controller did not log in user \"tuvim\": "
         "no prompt within 1000 ms"),
        (simulator("--no-echo").descriptor,
         "accepts the connection, but the controller did not answer the check (type \"\")"),
        # A controller that hangs up is not one that keeps silent.
        (f"TCP 127.0.0.1 {simulator('--drop', 'login').port} 20000",
         "accepts the connection, but the controller closed it before it logged in user \"tuvim\""),
        (simulator("--drop", "command").descriptor,
         "accepts the connection, but the controller closed it before it answered the check"),
        (f"COM1 device={tmp_path}", f"serial port {tmp_path}: Is a directory"),
        ("COM1 device=/dev/null", "serial port /dev/null: not a terminal"),
    ]
    for descriptor, cause in cases:
        done = run_lumo(lumo_tool, "-d", descriptor, "cmd", "type", "1")
        assert done.returncode == 3
        assert done.stdout == b""
        assert done.stderr.startswith(f'lumo: cannot connect to "{descriptor}": '.encode())
        assert cause.encode() in done.stderr, done.stderr
        assert_one_plain_line(done.stderr)
    # -v adds the library's own text.
    done = run_lumo(lumo_tool, "-v", "-d", f"TCP 127.0.0.1 {port} 3000", "cmd", "type", "1")
    assert done.stderr.endswith(b"Connection refused [LumoConnect() can't connect TCP/IP]\n")


def test_a_serial_port_held_by_another_program_is_named(lumo_tool):
    master, device = os.openpty()
    try:
        fcntl.flock(device, fcntl.LOCK_EX | fcntl.LOCK_NB)
        path = os.ttyname(device)
        done = run_lumo(lumo_tool, "-d", f"COM1 device={path}", "cmd", "type", "1")
        assert done.returncode == 3
        assert done.stderr.endswith(f"serial port {path}: in use by another program\n".encode())
    finally:
        os.close(device)
        os.close(master)


@pytest.mark.parametrize("folder, cause", [
    ("none", "the controller library dapi_dll.so was not found in LD_LIBRARY_PATH nor in the "
             "system's library folders"),
    ("no_axes", "/dapi_dll.so: has no entry point amapi_GetAxes"),
    ("not_a_library", "invalid ELF header"),
])
def test_the_controller_library_search_is_named(lumo_tool, folder, cause):
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(os.path.dirname(lumo_tool), "dapi", folder))
    done = subprocess_run(lumo_tool, "-d", "7QZ", "cmd", "type", "1", env=env)
    assert done.returncode == 3
    # The library's own report of the failure stays off standard output.
    assert done.stdout == b""
    assert done.stderr.startswith(b'lumo: cannot connect to "7QZ": ')
    assert cause.encode() in done.stderr
    assert done.stderr.count(b"\n") == 1


def subprocess_run(tool, *args, env):
    return subprocess.run([tool, *args], capture_output=True, timeout=WAIT_S, env=env)


def test_files_are_checked_before_connecting(lumo_tool, sample_program, tmp_path):
    # A controller that refuses: only a check made before connecting reports the file.
    unreachable = f"TCP 127.0.0.1 {refused_port()} 3000"
    with_nul = tmp_path / "nul.pg"
    with_nul.write_bytes(b".PROGRAM a()\r\n\x00\r\n.END\r\n")
    (tmp_path / "folder").mkdir()
    cases = [
        (["load", str(tmp_path / "missing.pg")],
         f'cannot load "{tmp_path}/missing.pg": No such file or directory'),
        (["load", str(tmp_path)], f'cannot load "{tmp_path}": it is a folder'),
        (["load", str(with_nul)],
         f'cannot load "{with_nul}": it holds a NUL byte at offset 14 (a program file is text)'),
        (["save", str(tmp_path / "folder")],
         f'cannot save into "{tmp_path}/folder": it is a folder'),
        (["save", str(tmp_path / "nowhere" / "x.pg")],
         f'cannot save into "{tmp_path}/nowhere/x.pg": the folder "{tmp_path}/nowhere" does not '
         'exist'),
        (["save", str(sample_program) + "/x.pg"],
         f'cannot save into "{sample_program}/x.pg": "{sample_program}" is not a folder'),
    ]
    for args, text in cases:
        done = run_lumo(lumo_tool, "-d", unreachable, *args)
        assert (done.returncode, done.stdout) == (2, b"")
        assert done.stderr == f"lumo: {text}\n".encode()
    assert sorted(os.listdir(tmp_path)) == ["folder", "nul.pg"]


def test_options_anywhere_and_words_for_the_command(lumo_tool, simulator, sample_program,
                                                    tmp_path):
    sim = simulator()
    d = sim.descriptor
    for args, out in [
        (["cmd", "type", "1", "-d", d], b"1\n"),
        (["cmd", "type", "-1", "-d", d], b"-1\n"),
        (["cmd", "-d", d, "type", "2", "-", "-3"], b"5\n"),
        (["cmd", "-d", d, "-t", "2000", "--", "type", "-t"], None),
        (["cmd", "-d", d, "type", "1", "-q"], b"1\n"),
        (["cmd", "--descriptor=" + d, "type", "7"], b"7\n"),
    ]:
        done = run_lumo(lumo_tool, *args)
        assert done.returncode == 0, done.stderr
        if out is not None:
            assert done.stdout == out, args
    done = run_lumo(lumo_tool, "load", "-d", d, "-q", sample_program)
    assert (done.returncode, done.stderr) == (0, b"")
    # A subcommand's own options before it, too.
    done = run_lumo(lumo_tool, "-d", d, "--yes", "-q", "load", sample_program)
    assert (done.returncode, done.stderr) == (0, b""), done.stderr
    assert b"2 loaded, 0 skipped" in done.stdout
    saved = tmp_path / "saved.pg"
    done = run_lumo(lumo_tool, "-d", d, "--qualifier", "/Q", "save", str(saved), "home")
    assert done.returncode == 0, done.stderr
    assert b"SAVE/Q using.rcc=home\n" in done.stdout
    done = run_lumo(lumo_tool, "--no", "-d", d, "cmd", "ASK")
    assert (done.returncode, done.stdout) == (0, b"Are you sure ? (Yes:1, No:0) 0\nAnswer: 0\n")


def test_help_of_a_subcommand_lists_the_options_that_apply(lumo_tool):
    done = run_lumo(lumo_tool, "save", "--help")
    assert done.returncode == 0
    for option in (b"-d,--descriptor", b"-t,--timeout", b"--log", b"--sim", b"-q,--quiet",
                   b"--yes", b"--no", b"--ask", b"Yes:1, No:0", b"(Y/N)"):
        assert option in done.stdout, option


def test_version_help_lists_only_what_applies(lumo_tool):
    done = run_lumo(lumo_tool, "version", "--help")
    assert done.returncode == 0
    for option in (b"--descriptor", b"--timeout", b"--sim", b"--log", b"--yes"):
        assert option not in done.stdout


@pytest.mark.parametrize("sub", [None, "cmd", "load", "save", "shell", "error", "version"])
def test_every_subcommand_has_help(lumo_tool, sub):
    done = run_lumo(lumo_tool, *([sub] if sub else []), "--help")
    assert done.returncode == 0
    assert (b"Usage: lumo " + (sub.encode() + b" " if sub else b"")) in done.stdout


def test_version_and_error(lumo_tool, serial_simulator):
    assert run_lumo(lumo_tool, "version").stdout == b"1.0.1.107\n"
    assert run_lumo(lumo_tool, "--version").stdout == b"1.0.1.107\n"
    done = run_lumo(lumo_tool, "--sim", "error")
    assert (done.returncode, done.stdout) == (0, b"no error\n")
    # The controller on a serial line keeps its error from one session to the next.
    sim = serial_simulator()
    run_lumo(lumo_tool, "-d", sim.descriptor, "cmd", "LIST", "nosuch")
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "error")
    assert (done.returncode, done.stdout) == (0, b"Program does not exist\n")


def test_several_lines_run_as_several_commands(lumo_tool):
    done = run_lumo(lumo_tool, "--sim", "cmd", "type 1\ntype 2\n")
    assert (done.returncode, done.stdout, done.stderr) == (0, b"1\n2\n", b"")


def lines_of(count, width):
    """What qorsim's LINES count width prints, with LF line ends."""
    letters = string.ascii_uppercase * (width // 26 + 1)
    return b"".join(f"{i:06d}{letters}"[:width].encode() + b"\n" for i in range(1, count + 1))


def test_lines_longer_than_the_librarys_line_come_out_whole(lumo_tool, simulator):
    # The library hands such lines over in pieces; none of them is a question.
    sim = simulator()
    for width in (4094, 4095, 4096, 8190, 8191, 20000):
        done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "2000", "cmd", f"LINES 3 {width}")
        assert (done.returncode, done.stderr) == (0, b""), width
        assert done.stdout == lines_of(3, width), width
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "2000", "shell",
                    stdin=b"LINES 2 9000\ntype 5\n")
    assert lines_of(2, 9000) + b"5\n" in done.stdout, done.stdout[-200:]


def test_a_question_in_cmd_fails_after_one_timeout_or_is_answered(lumo_tool, simulator):
    sim = simulator()
    started = time.monotonic()
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "4000", "cmd", "ASK")
    # Two time-outs would take 8 s at the least.
    assert time.monotonic() - started < 7.5
    assert done.returncode == 4
    assert done.stderr == (b'lumo: "ASK": the controller asks "Are you sure ? (Yes:1, No:0)" '
                           b'(answer it with --yes or --no)\n')
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "300", "cmd", "ASK", "Go on (y/n)?")
    assert done.returncode == 4
    assert b'the controller asks "Go on (y/n)?" (answer it with --yes or --no)' in done.stderr
    for option, answer in [("--yes", b"1"), ("--no", b"0")]:
        done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "300", "cmd", "ASK", option)
        assert done.returncode == 0, done.stderr
        assert done.stdout == b"Are you sure ? (Yes:1, No:0) " + answer + b"\nAnswer: " + answer + b"\n"


def test_load_then_save_gives_the_same_bytes_with_a_log(lumo_tool, simulator, sample_program,
                                                        tmp_path):
    sim = simulator()
    log = tmp_path / "session.log"
    size = os.path.getsize(sample_program)
    loaded = run_lumo(lumo_tool, "-d", sim.descriptor, "--log", str(log), "load", sample_program)
    assert loaded.returncode == 0, loaded.stderr
    # Standard output: the controller's lines alone; progress and the summary
    # on standard error, as plain lines off a terminal.
    assert loaded.stdout == (b"LOAD using.rcc\nLoading...(" + sample_program.encode() +
                             b")\nLoad completed: 2 loaded, 0 skipped\n")
    # The summary, not a line at 100 %, tells the end.
    assert b"(100%)" not in loaded.stderr
    assert f"load {size} bytes in ".encode() in loaded.stderr
    assert b"\r" not in loaded.stderr
    assert b"======== RCC LOG =======" in log.read_bytes()

    saved = tmp_path / "saved.pg"
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "save", str(saved), "--qualifier", "/Q")
    assert done.returncode == 0, done.stderr
    assert b"Save completed: 2 programs\n" in done.stdout
    assert f"save {size} bytes in ".encode() in done.stderr
    assert filecmp.cmp(sample_program, saved, shallow=False)

    one = tmp_path / "one.pg"
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "-q", "save", str(one), "home")
    assert (done.returncode, done.stderr) == (0, b"")
    assert one.read_bytes().startswith(b".PROGRAM home")


def test_serial_transfers_count_the_files_bytes(lumo_tool, serial_simulator, sample_program,
                                                tmp_path):
    sim = serial_simulator()
    size = os.path.getsize(sample_program)
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "load", sample_program)
    assert done.returncode == 0, done.stderr
    assert f"load {size} bytes in ".encode() in done.stderr
    saved = tmp_path / "saved.pg"
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "save", str(saved))
    assert done.returncode == 0, done.stderr
    assert f"save {size} bytes in ".encode() in done.stderr
    assert filecmp.cmp(sample_program, saved, shallow=False)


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


def test_a_transfer_time_out_is_said_plainly(lumo_tool, simulator, sample_program):
    sim = simulator("--transfer-fault", "silent")
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "500", "-q", "load", sample_program)
    assert done.returncode == 4
    assert done.stderr == (f'lumo: load of "{sample_program}": the controller stopped answering: '
                           'nothing within 500 ms (-t)\n').encode()
    done = run_lumo(lumo_tool, "-v", "-d", sim.descriptor, "-t", "500", "-q", "load",
                    sample_program)
    assert b"[LumoLoad() handle [0x" in done.stderr


def test_a_controller_that_hangs_up_is_not_said_to_be_silent(lumo_tool, simulator, sample_program,
                                                             tmp_path):
    # The library reports the lost connection as a time-out, at once.
    sim = simulator("--transfer-fault", "drop", "--programs", os.path.dirname(sample_program))
    for args, what in [(["load", sample_program], f'load of "{sample_program}"'),
                       (["save", str(tmp_path / "s.pg")], f'save into "{tmp_path / "s.pg"}"')]:
        done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "20000", "-q", *args)
        assert done.returncode == 3
        assert done.stderr == f"lumo: {what}: the connection to the controller ended\n".encode()
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "20000", "cmd", "LOGOUT")
    assert (done.returncode, done.stderr) == (3, b'lumo: "LOGOUT": the connection to the controller ended\n')


# The README's rcc.ini: a row of [LoadMsg] wins over the built-in answer 0.
RCC_INI = b"[LoadMsg]\r\n1=Are you sure ? (Yes:1, No:0) | 1\r\n"


@pytest.mark.parametrize("ini, args, outcome", [
    (None, [], b"0 loaded, 2 skipped"),
    (RCC_INI, [], b"2 loaded, 0 skipped"),
    (None, ["--yes"], b"2 loaded, 0 skipped"),
    (RCC_INI, ["--no"], b"0 loaded, 2 skipped"),
])
def test_the_answer_tables_an_rcc_ini_and_yes_no(lumo_tool, simulator, sample_program, tmp_path,
                                                 ini, args, outcome):
    sim = simulator("--programs", os.path.dirname(sample_program))
    if ini:
        (tmp_path / "rcc.ini").write_bytes(ini)
    done = run_lumo(lumo_tool, "-d", sim.descriptor, "-t", "500", "load", sample_program, *args,
                    cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert b"Load completed: " + outcome + b"\n" in done.stdout


def test_the_start_pages_shell_session_is_what_the_shell_prints(lumo_tool, tmp_path):
    source = os.environ["LUMO_SOURCE_DIR"]
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    shown = re.search(r"```text\n(Connected\..*?)\n```", readme, re.S).group(1)
    shown = shown.replace("/tmp/saved.pg", str(tmp_path / "saved.pg"))
    typed = [line[len("lumo> "):] for line in shown.splitlines() if line.startswith("lumo> ")]
    done = subprocess.run([lumo_tool, "--sim", "shell"], input="\n".join(typed).encode() + b"\n",
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=WAIT_S,
                          cwd=source)

    def figures(text):
        # Rates and times differ from run to run; the lines of progress that
        # a pipe gets instead of the bar are not in the page.
        text = re.sub(r"in [0-9.]+ s, [0-9.]+ KiB/s", "in T s, R KiB/s", text)
        return [line for line in text.splitlines()
                if line and not re.fullmatch(r"(load|save) \d+ (of \d+ )?bytes( \(\d+%\))?", line)]

    expected = [line for line in shown.splitlines() if not line.startswith("lumo> ")]
    assert figures(done.stdout.decode()) == figures("\n".join(expected))


# One case of each outcome a script tells apart by the exit status; the
# tests above hold the others (a lost connection 3, a time-out 4, a file or
# descriptor that is wrong 2) with their texts.
EXIT_STATUSES = [
    ("refused command", ["cmd", "FROBNICATE"], None, 0, b"Unknown command"),
    ("all skipped at --no", ["load", "{program}", "--no"], "programs", 0, b"0 loaded, 2 skipped"),
    ("program rejected", ["load", "{bad}"], None, 1, b"Program has no .END"),
    ("nothing to save", ["save", "{tmp}/none.pg"], None, 1, b"No program to save"),
    ("bad option", ["load", "--bogus", "{program}"], None, 2, b"--bogus"),
    ("missing load file", ["load", "{tmp}/missing.pg"], None, 2, b"No such file"),
    ("refused connection", ["-d", "TCP 127.0.0.1 {refused} 2000", "cmd", "type", "1"], "no-sim", 3,
     b"Connection refused"),
    ("lost connection", ["-t", "20000", "load", "{program}"], "drop", 3, b"connection to the controller ended"),
    ("silent controller", ["-t", "300", "cmd", "WAIT", "5000"], None, 4, b"no output within 300 ms"),
    ("silent transfer", ["-t", "300", "load", "{program}"], "silent", 4, b"stopped answering"),
]


@pytest.mark.parametrize("args, setup, status, text", [c[1:] for c in EXIT_STATUSES],
                         ids=[c[0] for c in EXIT_STATUSES])
def test_exit_statuses_tell_the_outcomes_apart(lumo_tool, simulator, sample_program, tmp_path,
                                               args, setup, status, text):
    bad = tmp_path / "bad.pg"
    bad.write_bytes(b".PROGRAM a()\r\n  x = 1\r\n")
    sim_args = {"programs": ["--programs", os.path.dirname(sample_program)],
                "drop": ["--transfer-fault", "drop"],
                "silent": ["--transfer-fault", "silent"]}.get(setup, [])
    words = [a.format(program=sample_program, bad=bad, tmp=tmp_path, refused=refused_port())
             for a in args]
    target = [] if setup == "no-sim" else ["-d", simulator(*sim_args).descriptor]
    done = run_lumo(lumo_tool, *target, *words)
    assert done.returncode == status, done.stderr
    assert text in done.stdout + done.stderr


def test_connect_timeout_bounds_a_connect_unless_the_descriptor_gives_one(lumo_tool):
    # A listener that never accepts: the connection stands, no prompt comes.
    with socket.create_server(("127.0.0.1", 0), backlog=8) as listener:
        port = listener.getsockname()[1]
        for descriptor, option, waited in [
            (f"TCP 127.0.0.1 {port}", "700", 700),
            (f"TCP 127.0.0.1 {port} 1500", "700", 1500),  # the descriptor's own wins
        ]:
            started = time.monotonic()
            done = run_lumo(lumo_tool, "-d", descriptor, "--connect-timeout", option, "cmd",
                            "type", "1")
            assert done.returncode == 3
            assert f"no prompt within {waited} ms".encode() in done.stderr, done.stderr
            # The library's own 10 s would take 11 s and more.
            assert time.monotonic() - started < 9
    done = run_lumo(lumo_tool, "-d", "TCP 127.0.0.1", "--connect-timeout", "-5", "cmd", "x")
    assert done.returncode == 2
