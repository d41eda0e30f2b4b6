"""The Python host of the examples, run as the documentation says: from a
checkout with a build in build/, nothing installed, LUMO_LIBRARY not set."""
import os
import re
import shlex
import shutil
import subprocess
import sys


def _checkout(tmp_path):
    """A checkout's python/ and examples/ with this build's library in build/."""
    source = os.environ["LUMO_SOURCE_DIR"]
    root = tmp_path / "checkout"
    for folder in ("python", "examples/python", "examples/programs"):
        shutil.copytree(os.path.join(source, folder), root / folder)
    (root / "build").mkdir()
    os.symlink(os.environ["LUMO_LIBRARY"], root / "build" / "liblumo.so")
    return root


def _documented_run():
    """The arguments of hello.py in the documented line that runs it from a build tree."""
    page = open(os.path.join(os.environ["LUMO_SOURCE_DIR"], "docs", "python.md"),
                encoding="utf-8").read()
    line = re.search(r"^PYTHONPATH=python python3 examples/python/hello.py (.*)$", page, re.M)
    assert line, "the Python page does not show how to run hello.py from a build tree"
    return shlex.split(line.group(1))


def test_hello_py_runs_from_a_build_tree_as_documented(simulator, tmp_path):
    sim = simulator()
    root = _checkout(tmp_path)
    descriptor, program, saved = _documented_run()
    assert descriptor == "TCP 127.0.0.1 10023"  # the port the page starts qorsim on
    assert os.path.isabs(saved)  # a scratch place, not the checkout
    saved = tmp_path / os.path.basename(saved)  # the page's scratch place, here the test's
    env = {k: v for k, v in os.environ.items() if k not in ("LUMO_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = "python"
    done = subprocess.run([sys.executable, "examples/python/hello.py", sim.descriptor, program,
                           str(saved)],
                          cwd=root, env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    size = os.path.getsize(root / "examples" / "programs" / "pick_and_place.pg")
    assert done.stdout.startswith("Lumo 1.0.1.107\n42\n")  # text mode reads CR LF as LF
    assert "  progress: finished\n" in done.stdout
    assert f"\nloaded {size} bytes\n" in done.stdout and f"\nsaved {size} bytes\n" in done.stdout
    assert ("time-out: command 'WAIT 2000': the controller sent nothing for 0.3 s after ''\n"
            in done.stdout)
    assert done.stdout.endswith("controller's error: Unknown command\n")
    assert saved.read_bytes() == (root / "examples" / "programs" / "pick_and_place.pg").read_bytes()
    assert os.path.exists(f"{saved}.log")
