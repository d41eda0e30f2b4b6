"""Where the package finds the library, and pip install ./python offline."""
import os
import shutil
import subprocess
import sys

import pytest

import lumo

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(lumo.__file__)))
PROBE = "import lumo; print(lumo.library_path()); print(lumo.version())"


def _probe(env_changes, path):
    env = {k: v for k, v in os.environ.items() if k not in ("LUMO_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(env_changes)
    env["PYTHONPATH"] = path
    return subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True,
                          timeout=60)


@pytest.fixture
def library():
    return os.environ["LUMO_LIBRARY"]


def _package_copy(folder, checkout=False):
    """A copy of the package in folder/lumo; with checkout, laid out as in a
    source checkout (folder is its python/)."""
    shutil.copytree(os.path.join(PACKAGE_DIR, "lumo"), folder / "lumo")
    if checkout:
        shutil.copy(os.path.join(PACKAGE_DIR, "pyproject.toml"), folder / "pyproject.toml")
    return str(folder)


def test_library_search_order(library, tmp_path):
    beside = _package_copy(tmp_path / "beside")
    shutil.copy(library, tmp_path / "beside" / "lumo" / "liblumo.so")
    checkout = _package_copy(tmp_path / "checkout" / "python", checkout=True)
    (tmp_path / "checkout" / "build").mkdir()
    built = str(tmp_path / "checkout" / "build" / "liblumo.so")
    shutil.copy(library, built)
    installed = _package_copy(tmp_path / "site")
    folder = os.path.dirname(library)
    wheel_like = _package_copy(tmp_path / "wheel")
    carried = str(tmp_path / "wheel" / "lumo" / "liblumo.so.1")
    shutil.copy(library, carried)
    cases = [
        # LUMO_LIBRARY wins over the copy beside the package
        (beside, {"LUMO_LIBRARY": library}, library),
        (beside, {}, str(tmp_path / "beside" / "lumo" / "liblumo.so")),
        # a wheel's liblumo.so.1 wins over the system's
        (wheel_like, {"LD_LIBRARY_PATH": os.path.dirname(library)}, carried),
        # LUMO_LIBRARY wins over the checkout's build folder
        (checkout, {"LUMO_LIBRARY": library}, library),
        (checkout, {}, built),
        # else the system loader
        (installed, {"LD_LIBRARY_PATH": folder}, "liblumo.so"),
    ]
    for path, env, expected in cases:
        done = _probe(env, path)
        assert done.returncode == 0, done.stderr
        assert done.stdout == f"{expected}\n1.0.1.107\n"

    done = _probe({"LUMO_LIBRARY": "/nowhere/liblumo.so"}, installed)
    assert done.returncode != 0
    assert "LumoFileNotFoundError" in done.stderr and "set LUMO_LIBRARY" in done.stderr
    assert "/nowhere/liblumo.so: not there" in done.stderr


def _pip_install(target):
    """Installs the package into target with pip, offline; returns target."""
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-deps",
                           "--disable-pip-version-check", "--target", str(target), PACKAGE_DIR],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return target


def test_pip_installs_offline(library, tmp_path):
    target = _pip_install(tmp_path / "site")
    probe = _probe({"LUMO_LIBRARY": library}, str(target))
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.endswith("1.0.1.107\n")
    assert os.path.exists(target / "lumo-1.0.1.107.dist-info" / "RECORD")
    assert os.path.exists(target / "lumo" / "py.typed")  # type checkers read the hints


def test_version_attribute_without_the_library(library, tmp_path):
    # An installed package tells its version whether or not the library can
    # be loaded; a bare copy without either has no such attribute, and asking
    # for it raises nothing but AttributeError.
    target = _pip_install(tmp_path / "site")
    bare = _package_copy(tmp_path / "bare")
    probe = "import lumo; print(getattr(lumo, '__version__', 'none'))"
    env = {k: v for k, v in os.environ.items() if k not in ("LUMO_LIBRARY", "LD_LIBRARY_PATH")}
    env["LUMO_LIBRARY"] = "/nowhere/liblumo.so"
    for path, expected in ((str(target), "1.0.1.107"), (bare, None)):
        env["PYTHONPATH"] = path
        done = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True,
                              text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        # The system's loader may still find an installed library: then it tells the version.
        assert done.stdout in ([f"{expected}\n"] if expected else ["none\n", "1.0.1.107\n"])
