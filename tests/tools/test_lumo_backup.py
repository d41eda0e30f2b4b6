"""lumo backup and lumo restore against several qorsims, each with a program
memory of its own, one failing mid-save and one unreachable."""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import run_lumo

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "backup"))
import scripted_controller as scripted  # noqa: E402

WELD = (b".PROGRAM weld(seam)\r\n    SPEED 20\r\n    LMOVE seam\r\n.END\r\n"
        b".PROGRAM Pick.Up()\r\n    CLOSEI\r\n.END\r\n")
GLUE = b".PROGRAM glue()\r\n    SPEED 5\r\n.END\r\n"


def program_dir(tmp_path, name, text):
    folder = tmp_path / f"programs-{name}"
    folder.mkdir()
    (folder / f"{name}.pg").write_bytes(text)
    return str(folder)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_inventory(path, controllers, defaults="timeout_ms = 3000\n"):
    text = f"[defaults]\n{defaults}\n"
    for name, descriptor in controllers.items():
        text += f'[controllers.{name}]\ndescriptor = "{descriptor}"\n'
    path.write_text(text)
    return str(path)


def git(archive, *args):
    # Never the repository of a folder above the test's own.
    env = dict(os.environ, GIT_CEILING_DIRECTORIES=os.path.dirname(os.path.abspath(archive)))
    return subprocess.run(["git", "-C", str(archive), *args], capture_output=True, check=True,
                          text=True, env=env).stdout


def tree_state(archive):
    """Every file of the archive outside .git, but the lock and the status,
    with its bytes, inode and time."""
    state = {}
    for top, dirs, files in os.walk(archive):
        dirs[:] = [d for d in dirs if d != ".git"]
        for f in files:
            if f in (".lumo-lock", "STATUS.json", "STATUS.md"):
                continue
            path = os.path.join(top, f)
            st = os.stat(path)
            with open(path, "rb") as data:
                state[os.path.relpath(path, archive)] = (data.read(), st.st_ino, st.st_mtime_ns)
    return state


def listing(archive):
    """The archive's entries but the lock and the status every run writes."""
    return sorted(set(os.listdir(archive)) - {".lumo-lock", "STATUS.json", "STATUS.md"})


def committed(archive, rev="HEAD"):
    """The files a commit changed, but the status record."""
    return [f for f in git(archive, "show", "--name-only", "--format=", rev).split()
            if not f.startswith("STATUS.")]


def rows(stdout):
    """The table's rows by controller: its cells split at runs of blanks."""
    lines = stdout.decode().splitlines()
    assert lines[0].split()[:2] == ["CONTROLLER", "RESULT"]
    return {line.split()[0]: line.split(None, 8) for line in lines[1:-1]}


@pytest.fixture
def cell(tmp_path, simulator, sample_program, lumo_tool):
    """Three controllers that answer and one that does not, in an archive that
    is a git repository."""
    with open(sample_program, "rb") as f:
        sample = f.read()
    sims = {
        "cell1": simulator("--programs", program_dir(tmp_path, "pick", sample)),
        "cell2": simulator("--no-questions", "--programs", program_dir(tmp_path, "weld", WELD)),
        "cell3": simulator("--programs", program_dir(tmp_path, "glue", GLUE)),
    }
    controllers = {name: sim.descriptor for name, sim in sims.items()}
    controllers["cell4"] = f"TCP 127.0.0.1 {closed_port()} 3000 1"
    archive = tmp_path / "archive"
    archive.mkdir()
    git(archive, "init", "-q")
    inventory = write_inventory(tmp_path / "cell.toml", controllers)
    return sims, controllers, archive, inventory, sample


def test_runs_commit_what_changed_and_keep_what_failed(cell, tmp_path, simulator, lumo_tool):
    sims, controllers, archive, inventory, sample = cell

    first = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "-j", "3")
    assert first.returncode == 1, first.stderr
    table = rows(first.stdout)
    assert [table[n][1] for n in ("cell1", "cell2", "cell3", "cell4")] == \
        ["saved", "saved", "saved", "failed"]
    assert table["cell1"][2:5] == ["2", str(len(sample)), "2"]
    assert "LumoConnect() can't connect TCP/IP" in table["cell4"][8]
    assert (archive / "cell1" / "all.pg").read_bytes() == sample
    assert sorted(os.listdir(archive / "cell2" / "programs")) == ["^pick%2E^up.pg", "weld.pg"]
    assert (archive / "cell2" / "programs" / "weld.pg").read_bytes() == WELD[:WELD.index(b".PROGRAM P")]
    assert not (archive / "cell4").exists()
    assert listing(archive) == [".git", "cell1", "cell2", "cell3"]  # no scratch left
    log = git(archive, "log", "--format=%an|%s")
    assert log == "lumo backup|lumo backup: cell1, cell2, cell3 changed; cell4 failed\n"

    # cell3 now fails in the middle of its save, with other programs on it:
    # its snapshot stays as it was, and with nothing else changed only the
    # status record changes.
    broken = simulator("--transfer-fault", "drop",
                       "--programs", program_dir(tmp_path, "other", WELD))
    inventory = write_inventory(tmp_path / "cell.toml", {**controllers, "cell3": broken.descriptor})
    before = tree_state(archive)
    second = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--json")
    assert second.returncode == 1, second.stderr
    report = json.loads(second.stdout)
    results = {c["name"]: c for c in report["controllers"]}
    assert [results[n]["result"] for n in ("cell1", "cell2", "cell3", "cell4")] == \
        ["unchanged", "unchanged", "failed", "failed"]
    assert results["cell3"]["reason"] == "the connection to the controller ended"
    assert report["failed"] == 2
    assert tree_state(archive) == before
    assert git(archive, "show", "--name-only", "--format=%s", "HEAD").split("\n")[:3] == \
        ["lumo backup: no controller changed; cell3, cell4 failed", "", "STATUS.json"]

    # One program changes on cell2: one program file (and the whole file)
    # change, one commit says so.
    changed = tmp_path / "weld-v2.pg"
    changed.write_bytes(b".PROGRAM weld(seam)\r\n    SPEED 30\r\n    LMOVE seam\r\n.END\r\n")
    loaded = run_lumo(lumo_tool, "-d", sims["cell2"].descriptor, "load", str(changed))
    assert loaded.returncode == 0, loaded.stderr
    kept = tree_state(archive / "cell2")["programs/^pick%2E^up.pg"]
    third = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive))
    assert third.returncode == 1, third.stderr
    table = rows(third.stdout)
    assert table["cell2"][1:7] == ["changed", "2", table["cell2"][3], "0", "0", "1"]
    assert table["cell1"][1] == "unchanged"
    assert tree_state(archive / "cell2")["programs/^pick%2E^up.pg"] == kept  # not rewritten
    assert committed(archive) == ["cell2/all.pg", "cell2/programs/weld.pg"]
    message = git(archive, "log", "-1", "--format=%B")
    assert message.startswith("lumo backup: cell2 changed; cell3, cell4 failed\n\n")
    assert "cell2: changed weld\n" in message
    assert third.stdout.decode().splitlines()[-1].startswith("2 of 4 saved, 1 changed, 2 failed; commit ")

    # Only the controllers named or tagged.
    only = run_lumo(lumo_tool, "backup", "--name", "cell1", inventory, "-o", str(archive))
    assert (only.returncode, list(rows(only.stdout))) == (0, ["cell1"])


def test_without_git_and_selection_by_tag(tmp_path, simulator, lumo_tool):
    sim = simulator("--programs", program_dir(tmp_path, "glue", GLUE))
    inventory = tmp_path / "tags.toml"
    inventory.write_text(
        f'[defaults]\ntags = ["night"]\n'
        f'[controllers.a]\ndescriptor = "{sim.descriptor}"\n'
        f'[controllers.b]\ndescriptor = "{sim.descriptor}"\ntags = ["day"]\n'
        f'[controllers.c]\ndescriptor = "{sim.descriptor}"\nprograms = ["glue", "nosuch"]\n')
    archive = tmp_path / "plain"
    done = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive), "--tag", "night",
                    "--no-git")
    assert done.returncode == 1
    table = rows(done.stdout)
    assert list(table) == ["a", "c"]
    assert table["a"][1] == "saved"
    assert table["c"][1:3] == ["failed", "-"] and table["c"][8] == "not saved: nosuch"
    assert listing(archive) == ["a"]
    assert done.stdout.decode().splitlines()[-1] == "1 of 2 saved, 1 changed, 1 failed"
    done = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive), "--tag", "dusk")
    assert (done.returncode, done.stdout) == (2, b"")
    # Names and tags add up.
    done = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive), "--tag", "day",
                    "--name", "a", "--no-git")
    assert list(rows(done.stdout)) == ["a", "b"]


def test_restore_replaces_or_keeps_and_reads_old_revisions(tmp_path, simulator, lumo_tool,
                                                           sample_program):
    with open(sample_program, "rb") as f:
        sample = f.read()
    sim = simulator("--programs", program_dir(tmp_path, "pick", sample))
    inventory = write_inventory(tmp_path / "one.toml", {"robot": sim.descriptor})
    archive = tmp_path / "archive"
    assert run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--git").returncode == 0

    def listing(name):
        done = run_lumo(lumo_tool, "-d", sim.descriptor, "cmd", "LIST", name)
        assert done.returncode == 0, done.stderr
        return done.stdout

    old_home = listing("home")
    # An edited snapshot file goes back into the controller, replacing its
    # program (the controller asks first), then becomes the next snapshot.
    home = archive / "robot" / "programs" / "home.pg"
    home.write_bytes(b".PROGRAM home()\r\n    HOME 2\r\n.END\r\n")
    done = run_lumo(lumo_tool, "restore", inventory, "robot", "HOME", "-o", str(archive))
    assert done.returncode == 0, done.stderr
    assert b"Are you sure ? (Yes:1, No:0)" in done.stdout
    assert done.stderr == b"restored 1 program into robot\n"
    assert b"HOME 2" in listing("home")
    assert run_lumo(lumo_tool, "backup", inventory, "-o", str(archive)).returncode == 0

    # The whole file as it was one run ago.
    done = run_lumo(lumo_tool, "restore", inventory, "robot", "--from", "HEAD~1", "-o",
                    str(archive))
    assert done.returncode == 0, done.stderr
    assert done.stderr == b"restored 2 programs into robot\n"
    assert listing("home") == old_home

    # --no keeps the controller's own programs, and says which it kept: what
    # the user asked for is no failure.
    done = run_lumo(lumo_tool, "restore", inventory, "robot", "--no", "-o", str(archive))
    assert done.returncode == 0, done.stderr
    assert done.stderr == b"robot kept its own pick_and_place, home (--no)\n" \
                          b"restored 0 programs into robot\n"
    assert listing("home") == old_home

    for args, text in [
        (["robot", "nosuch"], b"lumo: no program nosuch in the snapshot of robot\n"),
        (["robot", "home", "--from", "HEAD~5"], b"lumo: no revision HEAD~5 in the archive's "
                                                 b"repository\n"),
        (["robot", "nosuch", "--from", "HEAD"], b"lumo: no program nosuch in the snapshot of "
                                                b"robot at HEAD\n"),
    ]:
        done = run_lumo(lumo_tool, "restore", inventory, *args, "-o", str(archive))
        assert (done.returncode, done.stderr) == (1, text)
    done = run_lumo(lumo_tool, "restore", inventory, "nobody", "-o", str(archive))
    assert done.returncode == 2 and b"no controller nobody" in done.stderr


@pytest.mark.parametrize("text, where", [
    ('[controllers.a]\ndescriptor = "TCP 1.2.3.4"\nport = 23\n', "3: key controllers.a.port"),
    ('[controllers.a]\ndescriptor = "TCP 1.2.3.4"\n[controllers.a]\n', "3: "),
    ('[controllers.Robot]\ndescriptor = "TCP x"\n\n[controllers.robot]\ndescriptor = "TCP y"\n',
     "4: key controllers.robot: the same name as Robot"),
    ('[defaults]\ntimeout_ms = 100\n[controllers.a]\ntags = ["x"]\n',
     "3: key controllers.a.descriptor: missing"),
    ('[controllers."../up"]\ndescriptor = "TCP x"\n', '1: key controllers.../up: not a safe folder'),
    ('[controllers.con]\ndescriptor = "TCP x"\n', "1: key controllers.con: a device name of Windows"),
    ('[controllers.a]\ndescriptor = "TPC 10.0.0.1"\n', "2: key controllers.a.descriptor: not a "),
    ('[controllers.a]\ndescriptor = "TCP 10.0.0.1 99999"\n',
     '2: key controllers.a.descriptor: the TCP port "99999"'),
    ('[controllers.a]\ndescriptor = "COM1 baud=1234"\n', "2: key controllers.a.descriptor: baud"),
    ('[controllers.a]\ndescriptor = "TCP x"\ntags = ["line 1"]\n', "3: key controllers.a.tags"),
    ('[defaults]\ntags = [""]\n[controllers.a]\ndescriptor = "TCP x"\n', "2: key defaults.tags"),
    ('[controllers.a]\ndescriptor = "TCP x"\nprograms = "main"\n', "3: key controllers.a.programs"),
    ('[controllers.a]\ndescriptor = "TCP x"\nprograms = ["a\\nTYPE 1"]\n',
     "3: key controllers.a.programs"),
    ('[controllers.a]\ndescriptor = "TCP x"\nqualifier = "Q"\n', "3: key controllers.a.qualifier"),
    ('[defaults]\ntimeout_ms = 0\n[controllers.a]\ndescriptor = "TCP x"\n',
     "2: key defaults.timeout_ms"),
    ('[defaults]\ndescriptor = "TCP x"\n[controllers.a]\n', "2: key defaults.descriptor: unknown"),
    ('[robots.a]\ndescriptor = "TCP x"\n', "1: key robots: unknown key"),
    ('[controllers.a\n', "1: "),
])
def test_a_bad_inventory_names_file_line_and_key(tmp_path, lumo_tool, text, where):
    inventory = tmp_path / "bad.toml"
    inventory.write_text(text)
    archive = tmp_path / "archive"
    done = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive))
    assert done.returncode == 2
    assert done.stdout == b""
    assert done.stderr.startswith(f"lumo: {inventory}:{where}".encode()), done.stderr
    assert done.stderr.count(b"\n") == 1
    assert not archive.exists()


def test_live_view_on_a_terminal(tmp_path, simulator, terminal, lumo_tool):
    sim = simulator("--line-delay", "20", "--programs", program_dir(tmp_path, "glue", GLUE * 1))
    inventory = write_inventory(tmp_path / "live.toml", {"slow": sim.descriptor})
    t = terminal(lumo_tool, "backup", inventory, "-o", str(tmp_path / "archive"))
    t.expect(rb"backup: 0 of 1 done, 0 failed, 1 running")
    t.expect(rb"  slow  (connecting|saving)")
    t.expect(rb"\x1b\[J")  # wiped before the table
    t.expect(rb"slow +saved +1 ")
    assert t.wait() == 0


def test_a_swap_cut_off_between_its_renames_is_undone(tmp_path, lumo_tool):
    archive = tmp_path / "archive"
    aside = archive / ".lumo-scratch" / "robot@123-0" / "old" / "programs"
    aside.mkdir(parents=True)
    (aside / "home.pg").write_bytes(b".PROGRAM home()\r\n.END\r\n")
    inventory = write_inventory(tmp_path / "gone.toml",
                                {"robot": f"TCP 127.0.0.1 {closed_port()} 3000 1"})
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive))
    assert done.returncode == 1
    assert listing(archive) == [".git", "robot"]
    assert (archive / "robot" / "programs" / "home.pg").read_bytes() == b".PROGRAM home()\r\n.END\r\n"


def test_names_in_any_code_page_give_safe_files_and_valid_json(tmp_path, simulator, lumo_tool):
    # Bytes that only look like UTF-8 (an overlong '/', a surrogate, a code
    # point above U+10FFFF) come out as the characters of their numbers too.
    names = [b"w\xe4rme", b"\xc0\xafx", b"\xed\xa0\x80s", b"\xf4\x90\x80\x80b", b"gr\xc3\xbcn"]
    sim = simulator("--programs", program_dir(
        tmp_path, "heat", b"".join(b".PROGRAM " + n + b"()\r\n.END\r\n" for n in names)))
    # A name whose file name no file system takes: reported, nothing kept.
    long = simulator("--programs",
                     program_dir(tmp_path, "long", b".PROGRAM " + b"A" * 200 + b"()\r\n.END\r\n"))
    inventory = write_inventory(tmp_path / "heat.toml",
                                {"oven": sim.descriptor, "long": long.descriptor})
    archive = tmp_path / "archive"
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--json")
    assert done.returncode == 1, done.stderr
    oven, too_long = json.loads(done.stdout.decode("utf-8"))["controllers"]  # strict UTF-8
    assert oven["result"] == "saved"
    assert sorted(oven["added"]) == sorted(["w\u00e4rme", "\u00c0\u00afx", "\u00ed\u00a0\u0080s",
                                            "\u00f4\u0090\u0080\u0080b", "gr\u00fcn"])
    assert "w%E4rme.pg" in os.listdir(archive / "oven" / "programs")
    assert too_long["reason"] == "a program name too long for a file name: " + "A" * 32 + "..."
    assert listing(archive) == [".git", "oven"]


def test_a_commit_that_fails_is_made_by_the_next_run(tmp_path, simulator, lumo_tool):
    sim = simulator("--programs", program_dir(tmp_path, "glue", GLUE))
    inventory = write_inventory(tmp_path / "one.toml", {"robot": sim.descriptor})
    archive = tmp_path / "archive"
    archive.mkdir()
    git(archive, "init", "-q")
    lock = archive / ".git" / "index.lock"
    lock.write_bytes(b"")  # another git at work, or one that crashed
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--json")
    assert done.returncode == 1
    report = json.loads(done.stdout)
    assert (report["controllers"][0]["result"], report["commit"], report["commit_failed"]) == \
        ("saved", None, True)
    assert done.stderr.startswith(b"lumo: git: cannot write the index: ")
    assert (archive / "robot" / "all.pg").read_bytes() == GLUE
    lock.unlink()
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive))
    assert done.returncode == 0, done.stderr
    assert rows(done.stdout)["robot"][1] == "unchanged"
    assert git(archive, "log", "--format=%s") == "lumo backup: no controller changed\n"


@pytest.mark.parametrize("args, stderr", [
    (["backup", "--help"], None),
    (["restore", "--help"], None),
    (["backup", "missing.toml", "-o", "x"], b"lumo: inventory: File does not exist: missing.toml"),
    (["backup", "-j", "0"], None),
])
def test_command_line(lumo_tool, tmp_path, args, stderr):
    done = run_lumo(lumo_tool, *args, cwd=tmp_path)
    if "--help" in args:
        assert done.returncode == 0
        assert f"Usage: lumo {args[0]} ".encode() in done.stdout
    else:
        assert (done.returncode, done.stdout) == (2, b"")
        assert stderr is None or done.stderr.startswith(stderr)


@pytest.fixture
def scripted_controllers():
    started = []

    def start(script, **kwargs):
        c = scripted.ScriptedController(script, **kwargs)
        started.append(c)
        return c

    yield start
    for c in started:
        c.stop()


def test_restore_reports_only_what_the_controller_confirms(tmp_path, simulator, lumo_tool,
                                                           scripted_controllers):
    archive = tmp_path / "archive"
    (archive / "robot").mkdir(parents=True)
    (archive / "robot" / "all.pg").write_bytes(
        b".PROGRAM good()\r\n    HOME\r\n.END\r\n.PROGRAM cut()\r\n    HOME\r\n")
    sim = simulator("--no-questions")
    refusing = scripted_controllers({})  # LOAD is an unknown command
    silent = scripted_controllers({"LOAD": scripted.ignore})
    cases = [
        # qorsim loads good and rejects cut, which has no .END.
        (sim.descriptor, [b"lumo: robot: cut: rejected: (E0202) Program has no .END: cut\n",
                          b"restored 1 of 2 programs into robot\n"]),
        (refusing.descriptor,
         [b"lumo: robot: good: rejected: (E0102) Unknown command\n",
          b"lumo: robot: cut: rejected: (E0102) Unknown command\n",
          b"restored 0 of 2 programs into robot\n"]),
        (silent.descriptor,
         [b"lumo: robot: good: not confirmed (the controller did not say it loaded it)\n",
          b"lumo: robot: cut: not confirmed (the controller did not say it loaded it)\n",
          b"restored 0 of 2 programs into robot\n"]),
    ]
    for descriptor, stderr in cases:
        inventory = write_inventory(tmp_path / "one.toml", {"robot": descriptor})
        done = run_lumo(lumo_tool, "restore", inventory, "robot", "-o", str(archive))
        assert (done.returncode, done.stderr.splitlines(True)) == (1, stderr), descriptor

    # A NUL byte is named by its line, before anything is sent.
    (archive / "robot" / "programs").mkdir()
    (archive / "robot" / "programs" / "nul.pg").write_bytes(b".PROGRAM nul()\r\n  A\x00B\r\n.END\r\n")
    done = run_lumo(lumo_tool, "restore", inventory, "robot", "nul", "-o", str(archive))
    assert (done.returncode, done.stderr) == (
        1, b"lumo: line 2 of the text to load holds a NUL byte, which cannot be sent to the "
           b"controller\n")

    # A dry run connects and tells, and sends nothing.
    quiet = scripted_controllers({})
    inventory = write_inventory(tmp_path / "one.toml", {"robot": quiet.descriptor})
    done = run_lumo(lumo_tool, "restore", inventory, "robot", "--dry-run", "-o", str(archive))
    assert (done.returncode, done.stdout) == (0, b"would load 2 programs into robot: good, cut\n")
    assert quiet.commands == [b'type ""']  # the library's probe at the connect


def test_a_save_that_is_not_a_whole_memory_keeps_the_snapshot(tmp_path, simulator, lumo_tool,
                                                              scripted_controllers):
    sim = simulator("--programs", program_dir(tmp_path, "weld", WELD))
    archive = tmp_path / "archive"
    inventory = write_inventory(tmp_path / "one.toml", {"robot": sim.descriptor})
    assert run_lumo(lumo_tool, "backup", inventory, "-o", str(archive)).returncode == 0
    before = tree_state(archive)
    first = git(archive, "rev-parse", "HEAD").strip()
    cases = [
        ([], "nothing saved: the controller sent an empty file"),
        ([b".PROGRAM weld(seam)", b"    SPEED 20"], "program weld has no .END (the save was cut off)"),
        ([b".PROGRAM weld(seam)", b".PROGRAM glue()", b".END"],
         "program weld has no .END (the save was cut off)"),
        ([b".PROGRAM weld()", b".END", b".PROGRAM WELD()", b".END"], "program WELD was saved twice"),
    ]
    for lines, reason in cases:
        robot = scripted_controllers({"SAVE": scripted.save_lines(lines)})
        inventory = write_inventory(tmp_path / "one.toml", {"robot": robot.descriptor})
        done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--json")
        assert done.returncode == 1, (lines, done.stderr)
        result = json.loads(done.stdout)["controllers"][0]
        assert (result["result"], result["reason"]) == ("failed", reason)
        assert tree_state(archive) == before
    assert git(archive, "diff", "--name-only", first, "HEAD", "--", "robot") == ""


def test_git_commits_only_what_this_run_saved(tmp_path, simulator, lumo_tool, scripted_controllers):
    sim = simulator("--programs", program_dir(tmp_path, "weld", WELD))
    other = simulator("--no-questions", "--programs", program_dir(tmp_path, "glue", GLUE))
    archive = tmp_path / "archive"
    inventory = write_inventory(tmp_path / "two.toml", {"cell": sim.descriptor,
                                                        "other": other.descriptor})
    assert run_lumo(lumo_tool, "backup", inventory, "-o", str(archive)).returncode == 0
    first = git(archive, "rev-parse", "HEAD").strip()

    # cell's folder is deleted by hand and cell cannot be reached; other
    # changes; the user has staged a file of their own.
    subprocess.run(["rm", "-r", str(archive / "cell")], check=True)
    (archive / "todo.txt").write_text("call the integrator\n")
    git(archive, "add", "todo.txt")
    loaded = tmp_path / "glue-v2.pg"
    loaded.write_bytes(b".PROGRAM glue()\r\n    SPEED 6\r\n.END\r\n")
    assert run_lumo(lumo_tool, "-d", other.descriptor, "load", str(loaded)).returncode == 0
    inventory = write_inventory(tmp_path / "two.toml", {"cell": f"TCP 127.0.0.1 {closed_port()} 3000 1",
                                                        "other": other.descriptor})
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive))
    assert done.returncode == 1
    assert committed(archive) == ["other/all.pg", "other/programs/glue.pg"]
    assert "LMOVE seam" in git(archive, "show", "HEAD:cell/all.pg")
    assert git(archive, "diff", "--cached", "--name-only").split() == ["todo.txt"]
    done = run_lumo(lumo_tool, "restore", inventory, "cell", "--from", "HEAD", "--dry-run",
                    "-o", str(archive))
    # cell is unreachable, but its snapshot is there.
    assert b"no snapshot" not in done.stderr and b"Connection refused" in done.stderr

    # An old revision checked out: nothing runs, nothing is touched.
    git(archive, "checkout", "-q", "-f", first)
    watched = scripted_controllers({})
    inventory = write_inventory(tmp_path / "two.toml", {"cell": watched.descriptor})
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive))
    assert (done.returncode, done.stdout) == (2, b"")
    assert b"HEAD is detached" in done.stderr
    assert watched.commands == []


def wait_for(condition, what):
    deadline = time.monotonic() + 60
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"never: {what}")
        time.sleep(0.05)


def test_one_run_at_a_time_on_an_archive(tmp_path, lumo_tool, scripted_controllers):
    lines = [b".PROGRAM slow()"] + [b"    HOME"] * 6 + [b".END"]
    robot = scripted_controllers({"SAVE": scripted.save_lines(lines, delay_s=0.3)})
    inventory = write_inventory(tmp_path / "one.toml", {"robot": robot.descriptor})
    archive = tmp_path / "archive"
    command = [lumo_tool, "backup", inventory, "-o", str(archive)]
    first = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        lock = archive / ".lumo-lock"
        wait_for(lambda: lock.exists() and f"process {first.pid} ".encode() in lock.read_bytes(),
                 "the first run holds the lock")
        # One that will not wait gives up at once and names the holder; one
        # that waits runs after it, with nothing spoilt.
        done = run_lumo(*command, "--lock-wait", "0")
        assert (done.returncode, done.stdout) == (2, b"")
        assert f"is in use by another run (process {first.pid} on ".encode() in done.stderr
        waiting = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = first.communicate(timeout=60)
        assert first.returncode == 0, err
        out, err = waiting.communicate(timeout=60)
        assert waiting.returncode == 0, err
        assert rows(out)["robot"][1] == "unchanged"
    finally:
        for p in (first,):
            if p.poll() is None:
                p.kill()
                p.wait()


def test_a_save_is_bounded_in_time_and_size(tmp_path, lumo_tool, scripted_controllers):
    trickle = [b".PROGRAM slow()"] + [b"    HOME"] * 100 + [b".END"]
    slow = scripted_controllers({"SAVE": scripted.save_lines(trickle, delay_s=0.2)})
    # 64 MiB at once, then a trickle that the deadline alone would end later.
    huge = [b".PROGRAM huge()"] + [b"    ; " + b"x" * 1000] * 70000 + [b".END"]
    big = scripted_controllers({"SAVE": scripted.save_lines(huge, delay_s=0.2, slow_from=67500)})
    # The big one's deadline is far off, so that only its size can end it
    # however long 64 MiB take to arrive on a slow machine.
    inventory = tmp_path / "two.toml"
    inventory.write_text("[defaults]\ntimeout_ms = 3000\ndeadline_ms = 2500\n"
                         f'[controllers.slow]\ndescriptor = "{slow.descriptor}"\n'
                         f'[controllers.big]\ndescriptor = "{big.descriptor}"\n'
                         "deadline_ms = 120000\n")
    inventory = str(inventory)
    archive = tmp_path / "archive"
    started = time.monotonic()
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--json")
    assert done.returncode == 1, done.stderr
    results = {c["name"]: c for c in json.loads(done.stdout)["controllers"]}
    assert results["slow"]["reason"] == "the save took longer than its deadline of 2500 ms"
    assert results["slow"]["seconds"] < 10
    assert results["big"]["reason"] == "the saved file is larger than 64 MiB"
    assert big.lines_sent < 67500 + 10  # ended while it was coming, not after
    assert time.monotonic() - started < 100
    assert listing(archive) == [".git"]


def test_a_stopped_run_ends_its_saves_cleans_up_and_reports(tmp_path, lumo_tool,
                                                            scripted_controllers):
    trickle = [b".PROGRAM slow()"] + [b"    HOME"] * 1000 + [b".END"]
    slow = scripted_controllers({"SAVE": scripted.save_lines(trickle, delay_s=0.05)})
    inventory = write_inventory(tmp_path / "one.toml", {"slow": slow.descriptor})
    archive = tmp_path / "archive"
    leftover = archive / ".lumo-scratch" / "gone@1-0"
    leftover.mkdir(parents=True)
    (leftover / "saved.pg").write_bytes(b"what a killed run left")
    run = subprocess.Popen([lumo_tool, "backup", inventory, "-o", str(archive), "--json"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for(lambda: slow.lines_sent > 10, "the save is under way")
        assert not leftover.exists()  # cleaned at the start
        run.send_signal(signal.SIGTERM)
        out, err = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 130, err
    assert err.endswith(b"lumo: interrupted\n")
    result = json.loads(out)["controllers"][0]
    assert (result["result"], result["reason"]) == ("failed", "interrupted")
    assert slow.lines_sent < len(trickle)
    assert not (archive / ".lumo-scratch").exists()


def test_jobs_stay_within_the_open_file_limit(tmp_path, lumo_tool, scripted_controllers):
    import resource
    robot = scripted_controllers({"SAVE": scripted.save_lines([b".PROGRAM a()", b".END"])})
    names = {f"r{i}": robot.descriptor for i in range(40)}
    inventory = write_inventory(tmp_path / "many.toml", names)

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (100, 100))

    done = subprocess.run([lumo_tool, "backup", inventory, "-o", str(tmp_path / "archive"),
                           "-j", "64", "--json"], capture_output=True, timeout=120,
                          preexec_fn=low_limit)
    assert done.returncode == 0, done.stderr
    assert done.stderr == b"lumo: -j 64 lowered to 9: the open-file limit is 100\n"
    assert {c["result"] for c in json.loads(done.stdout)["controllers"]} == {"saved"}


def test_each_run_pushes_and_a_failed_push_keeps_the_commit(tmp_path, simulator, lumo_tool):
    sim = simulator("--programs", program_dir(tmp_path, "glue", GLUE))
    bare = tmp_path / "central.git"
    subprocess.run(["git", "init", "-q", "--bare", str(bare)], check=True)
    archive = tmp_path / "archive"
    inventory = tmp_path / "push.toml"
    inventory.write_text(f'push = "{bare}"\n[controllers.robot]\ndescriptor = "{sim.descriptor}"\n')
    done = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive))
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().splitlines()[-1].endswith(f"; pushed to {bare}")
    head = git(archive, "rev-parse", "HEAD")
    branch = git(archive, "symbolic-ref", "HEAD").strip()
    assert git(bare, "rev-parse", branch) == head

    # The remote is gone: the run reports it and fails, the commit stays.
    sim.stop()
    simulator_again = simulator("--programs", program_dir(tmp_path, "weld", WELD))
    inventory.write_text(f'[controllers.robot]\ndescriptor = "{simulator_again.descriptor}"\n')
    done = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive), "--json",
                    "--push", str(tmp_path / "nowhere.git"))
    assert done.returncode == 1
    report = json.loads(done.stdout)
    assert (report["commit"] is not None, report["push_failed"]) == (True, True)
    assert done.stderr.startswith(b"lumo: git: cannot push to " + str(tmp_path / "nowhere.git").encode())
    assert git(archive, "rev-parse", "HEAD").strip() == report["commit"]


def test_the_status_record_across_runs(tmp_path, simulator, lumo_tool, scripted_controllers):
    good = simulator("--programs", program_dir(tmp_path, "glue", GLUE))
    tries = []

    def flaky(c, line):  # the first save of each run breaks off
        tries.append(line)
        if len(tries) % 2 == 1:
            return False
        return scripted.save_lines([b".PROGRAM a()", b".END"])(c, line)

    shaky = scripted_controllers({"SAVE": flaky})
    gone = f"TCP 127.0.0.1 {closed_port()} 3000 1"
    archive = tmp_path / "archive"
    inventory = tmp_path / "plant.toml"
    inventory.write_text(
        f'[defaults]\ntimeout_ms = 3000\nretry_delay_ms = 100\n'
        f'[controllers.good]\ndescriptor = "{good.descriptor}"\n'
        f'[controllers.shaky]\ndescriptor = "{shaky.descriptor}"\nretries = 1\n'
        f'[controllers.gone]\ndescriptor = "{gone}"\n')
    first = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive), "--json")
    assert first.returncode == 1
    results = {c["name"]: c for c in json.loads(first.stdout)["controllers"]}
    assert (results["shaky"]["result"], results["shaky"]["tries"]) == ("saved", 2)
    head = git(archive, "rev-parse", "HEAD").strip()

    # A night where the only change is a failure still leaves its trace.
    good.stop()
    second = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive), "--name", "good",
                      "--name", "gone")
    assert second.returncode == 1
    status = json.loads((archive / "STATUS.json").read_text())
    record = status["controllers"]
    assert status["last_run"]["failed"] == ["good", "gone"]
    assert (record["good"]["consecutive_failures"], record["gone"]["consecutive_failures"]) == (1, 2)
    assert record["good"]["last_success"] is not None and record["gone"]["last_success"] is None
    assert "Connection refused" in record["good"]["last_failure_reason"]
    assert (record["good"]["snapshot_commit"], record["shaky"]["snapshot_commit"]) == (head, head)
    assert record["shaky"]["consecutive_failures"] == 0
    assert git(archive, "show", "HEAD:STATUS.json").count('"consecutive_failures": 2') == 1
    assert "| " not in (archive / "STATUS.md").read_text()  # a table of text, as lumo status

    # --only-failed runs just those; lumo status tells the ages and alarms.
    again = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive), "--only-failed")
    assert list(rows(again.stdout)) == ["good", "gone"]
    metrics = tmp_path / "lumo.prom"
    done = run_lumo(lumo_tool, "status", str(inventory), "-o", str(archive), "--max-age", "1h",
                    "--prometheus", str(metrics))
    assert done.returncode == 1
    assert done.stderr == b"lumo: no good backup within 1h: gone\n"
    table = {line.split()[0]: line.split() for line in done.stdout.decode().splitlines()[1:]}
    assert table["gone"][1:5] == ["failed", "never", "STALE", "3"]
    assert table["shaky"][1] == "saved" and table["shaky"][3] == "0m"
    text = metrics.read_text()
    assert 'lumo_backup_consecutive_failures{controller="gone"} 3\n' in text
    assert 'lumo_backup_last_success_timestamp_seconds{controller="gone"} 0\n' in text
    assert "# TYPE lumo_backup_last_success_timestamp_seconds gauge\n" in text
    done = run_lumo(lumo_tool, "status", str(inventory), "-o", str(archive), "--name", "shaky",
                    "--max-age", "2d")
    assert done.returncode == 0, done.stderr


def test_the_hook_gets_the_report_with_diffs_and_cannot_hold_the_run(tmp_path, simulator,
                                                                     lumo_tool):
    sim = simulator("--no-questions", "--programs", program_dir(tmp_path, "weld", WELD))
    archive = tmp_path / "archive"
    got = tmp_path / "got.json"
    copier = tmp_path / "copy.py"
    copier.write_text("import sys\nopen(sys.argv[1], 'wb').write(sys.stdin.buffer.read())\n")
    inventory = tmp_path / "hooked.toml"
    inventory.write_text(f'[hooks]\nafter_run = ["{sys.executable}", "{copier}", "{got}"]\n'
                         f'[controllers.welder]\ndescriptor = "{sim.descriptor}"\n')
    assert run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive)).returncode == 0
    assert json.loads(got.read_bytes())["controllers"][0]["result"] == "saved"
    changed = tmp_path / "weld-v2.pg"
    changed.write_bytes(b".PROGRAM weld(seam)\r\n    SPEED 30\r\n    LMOVE seam\r\n.END\r\n")
    assert run_lumo(lumo_tool, "-d", sim.descriptor, "load", str(changed)).returncode == 0
    done = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive))
    assert (done.returncode, done.stderr) == (0, b"")
    diffs = json.loads(got.read_bytes())["controllers"][0]["diffs"]
    assert diffs == {"weld": "--- a/weld\n+++ b/weld\n@@ -1,4 +1,4 @@\n .PROGRAM weld(seam)\r\n"
                             "-    SPEED 20\r\n+    SPEED 30\r\n     LMOVE seam\r\n .END\r\n"}

    # A hook that fails, or hangs, is told and changes nothing else.
    for hook, told in [("exit 3", b"lumo: the hook exit 3 failed with exit status 3\n"),
                       ("sleep 60", b"lumo: the hook sleep 60 was ended after 1 s (--hook-timeout)\n"),
                       ("/no/such/program", b"lumo: the hook /no/such/program failed with exit "
                                            b"status 127\n")]:
        started = time.monotonic()
        done = run_lumo(lumo_tool, "backup", str(inventory), "-o", str(archive), "--hook", hook,
                        "--hook-timeout", "1")
        assert done.returncode == 0 and done.stderr.endswith(told), (hook, done.stderr)
        assert time.monotonic() - started < 20


# A page that opens the report in a frame and writes what a reader would see
# into its own DOM, for the browser to dump.
REPORT_PROBE = """<!DOCTYPE html><html><body><iframe id="r" src="REPORT" width="1200"
height="3000"></iframe><script>
document.getElementById("r").onload = function () {
  var d = this.contentDocument, out = {};
  out.rows = Array.from(d.querySelectorAll("#controllers tbody tr")).map(function (tr) {
    return Array.from(tr.cells).map(function (td) { return td.textContent; });
  });
  out.diffs = Array.from(d.querySelectorAll("details.diff")).map(function (e) {
    var pre = e.querySelector("pre");
    return {title: e.querySelector("summary").textContent, text: pre.textContent,
            visible: pre.getBoundingClientRect().height > 0,
            added: Array.from(pre.querySelectorAll(".add")).map(function (s) {
              return getComputedStyle(s).color; })};
  });
  out.scripts = d.querySelectorAll("script, link, img, [src]").length;
  var p = document.createElement("pre");
  p.id = "probe";
  p.textContent = JSON.stringify(out);
  document.body.appendChild(p);
};
</script></body></html>"""


def test_the_report_for_people_in_a_browser_and_as_text(tmp_path, simulator, lumo_tool):
    import html
    import shutil
    browser = shutil.which("chromium")
    if browser is None:
        pytest.skip("no chromium (scripts/install-deps)")
    sim = simulator("--no-questions", "--programs", program_dir(
        tmp_path, "weld", WELD + b".PROGRAM tag()\r\n    TYPE \"<b>x</b> & y\"\r\n.END\r\n"))
    inventory = write_inventory(tmp_path / "cell.toml", {
        "welder": sim.descriptor, "spare": f"TCP 127.0.0.1 {closed_port()} 3000 1"})
    archive = tmp_path / "archive"
    assert run_lumo(lumo_tool, "backup", inventory, "-o", str(archive)).returncode == 1
    changed = tmp_path / "v2.pg"
    changed.write_bytes(b".PROGRAM tag()\r\n    TYPE \"<i>z</i>\"\r\n.END\r\n")
    assert run_lumo(lumo_tool, "-d", sim.descriptor, "load", str(changed)).returncode == 0
    page = tmp_path / "report.html"
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--report", str(page))
    assert done.returncode == 1, done.stderr
    probe = tmp_path / "probe.html"
    probe.write_text(REPORT_PROBE.replace("REPORT", page.as_uri()))
    shown = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                            "--allow-file-access-from-files", "--virtual-time-budget=5000",
                            "--dump-dom", probe.as_uri()], capture_output=True, timeout=120)
    found = re.search(rb'<pre id="probe">(.*?)</pre>', shown.stdout, re.S)
    assert found, shown.stderr[-2000:]
    seen = json.loads(html.unescape(found.group(1).decode()))
    assert [row[:2] for row in seen["rows"]] == [["welder", "changed"], ["spare", "failed"]]
    assert seen["rows"][1][3] == "never" and "Connection refused" in seen["rows"][1][4]
    assert seen["scripts"] == 0  # nothing from outside the page
    (diff,) = seen["diffs"]
    assert diff["title"] == "welder: tag" and diff["visible"]
    assert '-    TYPE "<b>x</b> & y"\n+    TYPE "<i>z</i>"\n' in diff["text"]  # as text, escaped
    assert diff["added"] == ["rgb(17, 99, 43)"]

    text = tmp_path / "report.txt"
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--report", str(text))
    plain = text.read_text()
    assert "welder      unchanged" in plain and "spare: no good backup yet" in plain


def test_the_shipped_systemd_units_verify_with_the_built_paths(tmp_path, lumo_tool):
    import shutil
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("no systemd-analyze")
    examples = os.path.join(os.environ["LUMO_SOURCE_DIR"], "examples", "backup")
    units = tmp_path / "units"
    units.mkdir()
    (tmp_path / "plant.toml").write_text('[controllers.a]\ndescriptor = "TCP 10.0.0.1"\n')
    for name in ("lumo-backup.service", "lumo-backup.timer"):
        with open(os.path.join(examples, name)) as f:
            text = f.read()
        text = (text.replace("/usr/local/bin/lumo", lumo_tool)
                    .replace("/etc/lumo/plant.toml", str(tmp_path / "plant.toml"))
                    .replace("/var/lib/lumo", str(tmp_path / "state")))
        (units / name).write_text(text)
    done = subprocess.run([analyze, "verify", str(units / "lumo-backup.service"),
                           str(units / "lumo-backup.timer")], capture_output=True, text=True,
                          timeout=120)
    # Only the units' own findings count: the machine's other units may
    # have faults of their own.
    ours = [line for line in done.stderr.splitlines() if "lumo-backup" in line]
    assert done.returncode == 0 and ours == [], done.stderr


def test_a_hand_edit_in_the_archive_is_no_change_of_the_controller(tmp_path, simulator,
                                                                   lumo_tool):
    sim = simulator("--programs", program_dir(tmp_path, "glue", GLUE))
    inventory = write_inventory(tmp_path / "one.toml", {"robot": sim.descriptor})
    archive = tmp_path / "archive"
    assert run_lumo(lumo_tool, "backup", inventory, "-o", str(archive)).returncode == 0
    (archive / "robot" / "programs" / "glue.pg").write_bytes(b".PROGRAM glue()\r\n    SPEED 9\r\n.END\r\n")
    done = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive), "--json")
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)["controllers"][0]
    assert (result["result"], result["changed"], result["edited_in_archive"]) == \
        ("unchanged", [], ["glue"])
    assert (archive / "robot" / "programs" / "glue.pg").read_bytes() == GLUE  # put back
    assert committed(archive) == []
    table = run_lumo(lumo_tool, "backup", inventory, "-o", str(archive))
    assert rows(table.stdout)["robot"][1] == "unchanged"
