"""The README's Python host, run as a user would run it."""
import os
import subprocess
import sys



def test_hello_py(simulator, sample_program, tmp_path):
    sim = simulator()
    hello = os.path.join(os.environ["LUMO_SOURCE_DIR"], "examples", "python", "hello.py")
    saved = tmp_path / "saved.pg"
    done = subprocess.run([sys.executable, hello, sim.descriptor, sample_program, str(saved)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("Lumo 1.0.1.107\n42\n")  # text mode reads CR LF as LF
    assert "  progress: finished\n" in done.stdout
    assert "time-out: LumoCommandWithCallback() command timeout. after ''\n" in done.stdout
    assert done.stdout.endswith("controller's error: Unknown command\n")
    assert saved.read_bytes() == open(sample_program, "rb").read()
    assert (tmp_path / "saved.pg.log").exists()
