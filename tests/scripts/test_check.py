"""scripts/check's format step over a scratch repository: what it looks at."""
import os
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ["LUMO_SOURCE_DIR"]
pytestmark = pytest.mark.skipif(not (shutil.which("git") and shutil.which("clang-format")),
                                reason="needs git and clang-format, as make check does")
CLEAN = "int answer() {\n    return 42;\n}\n"
DRIFTED = "int  answer ( ) { return 42 ; }\n"


def _git(repo, *args):
    subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True)


@pytest.fixture
def repo(tmp_path):
    """A repository holding the check and the format rules, one clean file committed."""
    (tmp_path / "scripts").mkdir()
    shutil.copy(os.path.join(SOURCE_DIR, "scripts", "check"), tmp_path / "scripts" / "check")
    shutil.copy(os.path.join(SOURCE_DIR, ".clang-format"), tmp_path / ".clang-format")
    (tmp_path / ".gitignore").write_text("build/\n")
    (tmp_path / "clean.cc").write_text(CLEAN)
    _git(tmp_path, "init", "-q")
    _git(tmp_path, "add", "-A")
    _git(tmp_path, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "clean")
    return tmp_path


def _format_step(repo):
    # Only the format step: the others need a configured build.
    code = ("import importlib.machinery, sys\n"
            "check = importlib.machinery.SourceFileLoader('check', 'scripts/check').load_module()\n"
            "check.check_format(check.tracked_sources())\n")
    return subprocess.run([sys.executable, "-c", code], cwd=repo, capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize("name, text, ignored, fails", [
    ("clean.cc", DRIFTED, False, True),          # a committed file that drifted
    ("new.cc", DRIFTED, False, True),            # a new file not yet added
    ("build/gen.cc", DRIFTED, True, False),      # a build folder's file
    ("new.cc", CLEAN, False, False),
])
def test_format_drift_in_files_git_would_take(repo, name, text, ignored, fails):
    path = repo / name
    path.parent.mkdir(exist_ok=True)
    path.write_text(text)
    done = _format_step(repo)
    assert (done.returncode != 0) == fails, done.stderr
    if fails:
        assert name in done.stderr


def test_a_deleted_file_not_yet_committed_is_not_looked_for(repo):
    (repo / "clean.cc").unlink()
    done = _format_step(repo)
    assert done.returncode == 0, done.stderr
