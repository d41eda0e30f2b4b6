"""A PEP 517 build backend from the standard library alone: the wheel holds
the lumo package and, when it carries one, the library.

The library to carry is a config setting (or a liblumo.so / Lumo.dll placed
beside the package):
    pip wheel ./python -C library=build/liblumo.so.1 -C notices=NOTICES.txt
A wheel with a library is a platform wheel (linux_x86_64, win32); one
without is pure Python and finds the library at run time. The same inputs
give the same bytes: entries in a fixed order, stamped with
SOURCE_DATE_EPOCH (or 1980-01-01), with fixed permissions."""
import base64
import gzip
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

NAME = "lumo"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PURE_TAG = "py3-none-any"
# The name a carried library has inside the package, by platform.
CARRIED = {"linux_x86_64": "liblumo.so.1", "win32": "Lumo.dll"}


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


def _timestamp():
    """Seconds since 1970 that every entry carries; zip starts at 1980."""
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    return max(epoch, 315532800)


def _metadata(notices):
    readme = open(os.path.join(HERE, "README.md"), encoding="utf-8").read()
    licence = "License-File: NOTICES.txt\n" if notices else ""
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
            "Summary: Work the text terminal of a Qor robot controller through liblumo\n"
            f"Requires-Python: >=3.8\n{licence}Description-Content-Type: text/markdown\n\n"
            + readme)


def _platform_of(path):
    """The wheel platform a library file is built for, from its header."""
    with open(path, "rb") as f:
        head = f.read(64)
    if head[:4] == b"\x7fELF" and head[4] == 2 and int.from_bytes(head[18:20], "little") == 62:
        return "linux_x86_64"
    if head[:2] == b"MZ":
        return "win32"
    raise RuntimeError(f"{path} is neither an x86-64 ELF library nor a Windows DLL")


def _package_files(settings):
    """(name in the archive, path) of the package's files, in order, and the
    platform of the library carried, if any."""
    root = os.path.join(HERE, NAME)
    files = []
    platform = None
    for name in sorted(os.listdir(root)):
        if name.endswith(".py") or name == "py.typed":
            files.append((f"{NAME}/{name}", os.path.join(root, name)))
        elif name in ("liblumo.so", "liblumo.so.1", "Lumo.dll"):
            platform = _platform_of(os.path.join(root, name))
            files.append((f"{NAME}/{name}", os.path.join(root, name)))
    library = settings.get("library")
    if library:
        platform = _platform_of(library)
        files.append((f"{NAME}/{CARRIED[platform]}", library))
    return sorted(files), platform


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    settings = config_settings or {}
    files, platform = _package_files(settings)
    notices = settings.get("notices")
    tag = f"py3-none-{platform}" if platform else PURE_TAG
    wheel_name = f"{NAME}-{VERSION}-{tag}.whl"
    stamp = time.gmtime(_timestamp())[:6]
    record = ""
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w") as wheel:
        def add(arcname, data, executable=False):
            nonlocal record
            info = zipfile.ZipInfo(arcname, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below count
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            wheel.writestr(info, data)
            record += _record_line(arcname, data)

        for arcname, path in files:
            with open(path, "rb") as f:
                add(arcname, f.read(), executable=not arcname.endswith((".py", ".typed")))
        add(f"{DIST_INFO}/METADATA", _metadata(notices).encode())
        if notices:
            with open(notices, "rb") as f:
                add(f"{DIST_INFO}/licenses/NOTICES.txt", f.read())
        add(f"{DIST_INFO}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: lumo_build\n"
                                   f"Root-Is-Purelib: {'false' if platform else 'true'}\n"
                                   f"Tag: {tag}\n").encode())
        record += f"{DIST_INFO}/RECORD,,\n"
        add_record = zipfile.ZipInfo(f"{DIST_INFO}/RECORD", stamp)
        add_record.compress_type = zipfile.ZIP_DEFLATED
        add_record.create_system = 3
        add_record.external_attr = 0o100644 << 16
        wheel.writestr(add_record, record)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    sdist_name = f"{base}.tar.gz"
    stamp = _timestamp()

    def entry(arcname, data):
        info = tarfile.TarInfo(f"{base}/{arcname}")
        info.size = len(data)
        info.mtime = stamp
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(data))

    files, _ = _package_files({})
    with open(os.path.join(sdist_directory, sdist_name), "wb") as out, \
            gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=stamp) as packed, \
            tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as sdist:
        for rel in ["pyproject.toml", "README.md", "build_backend/lumo_build.py"]:
            with open(os.path.join(HERE, rel), "rb") as f:
                entry(rel, f.read())
        for arcname, path in files:
            with open(path, "rb") as f:
                entry(arcname, f.read())
        entry("PKG-INFO", _metadata(None).encode())
    return sdist_name
