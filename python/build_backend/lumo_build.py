"""A PEP 517 build backend from the standard library alone: the wheel holds
the lumo package (and a liblumo.so or Lumo.dll placed beside it, if any)."""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

NAME = "lumo"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAG = "py3-none-any"


def _version():
    """The project's one version: in an unpacked sdist the PKG-INFO made
    from it, in a checkout the project() line of its CMakeLists.txt."""
    for path, pattern in ((os.path.join(HERE, "PKG-INFO"), r"^Version: ([0-9.]+)$"),
                          (os.path.join(HERE, "..", "CMakeLists.txt"),
                           r"^project\(Lumo VERSION ([0-9.]+)")):
        if os.path.exists(path):
            found = re.search(pattern, open(path, encoding="utf-8").read(), re.M)
            if found:
                return found.group(1)
    raise RuntimeError(f"no version: neither {HERE}/../CMakeLists.txt nor {HERE}/PKG-INFO gives one")


VERSION = _version()
DIST_INFO = f"{NAME}-{VERSION}.dist-info"


def _metadata():
    readme = open(os.path.join(HERE, "README.md"), encoding="utf-8").read()
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
            "Summary: Work the text terminal of a Qor robot controller through liblumo\n"
            "Requires-Python: >=3.8\nDescription-Content-Type: text/markdown\n\n" + readme)


def _package_files():
    root = os.path.join(HERE, NAME)
    for name in sorted(os.listdir(root)):
        if name.endswith(".py") or name in ("py.typed", "liblumo.so", "Lumo.dll"):
            yield f"{NAME}/{name}", os.path.join(root, name)


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = f"{NAME}-{VERSION}-{TAG}.whl"
    record = ""
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        def add(arcname, data):
            nonlocal record
            wheel.writestr(arcname, data)
            record += _record_line(arcname, data)

        for arcname, path in _package_files():
            with open(path, "rb") as f:
                add(arcname, f.read())
        add(f"{DIST_INFO}/METADATA", _metadata().encode())
        add(f"{DIST_INFO}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: lumo_build\n"
                                   f"Root-Is-Purelib: true\nTag: {TAG}\n").encode())
        record += f"{DIST_INFO}/RECORD,,\n"
        wheel.writestr(f"{DIST_INFO}/RECORD", record)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    sdist_name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz") as sdist:
        for rel in ["pyproject.toml", "README.md", "build_backend/lumo_build.py"]:
            sdist.add(os.path.join(HERE, rel), f"{base}/{rel}")
        for arcname, path in _package_files():
            sdist.add(path, f"{base}/{arcname}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return sdist_name
