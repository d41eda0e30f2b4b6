"""The Python host of the examples, run as the documentation says: from a
checkout with a build in build/, nothing installed, LUMO_LIBRARY not set."""
import os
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


def test_hello_py_runs_from_a_build_tree(simulator, tmp_path):
    sim = simulator()
    root = _checkout(tmp_path)
    saved = tmp_path / "saved.pg"
    env = {k: v for k, v in os.environ.items() if k not in ("LUMO_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = "python"
    done = subprocess.run([sys.executable, "examples/python/hello.py", sim.descriptor,
                           "examples/programs/pick_and_place.pg", str(saved)],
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
    assert (tmp_path / "saved.pg.log").exists()
