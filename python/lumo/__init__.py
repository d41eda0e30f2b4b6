"""Work the text terminal of a Qor robot controller through liblumo.so / Lumo.dll.

    import lumo
    with lumo.Session("TCP 192.168.0.2", timeout=5.0) as robot:
        print(robot.command("type ERROR"))
        result = robot.load("cell.pg")
        print(result.bytes_transferred, "bytes loaded")

Time-outs are seconds (floats). Failures raise LumoError or one of its
subclasses, which are also the standard exceptions of their kind
(TimeoutError, ConnectionError, FileNotFoundError, ...).

The library is the file at the path in the environment variable
LUMO_LIBRARY, else the one the package carries in its own folder (a wheel's
liblumo.so.1, a liblumo.so or Lumo.dll copied there), else, when the package
is imported from a source checkout (PYTHONPATH=python), the checkout's build
folder's, else the one the system's loader finds.
"""
import ctypes
import importlib.metadata

from . import _library
from ._errors import LumoConnectionError, LumoError, LumoFileError, LumoFileNotFoundError, \
    LumoIsADirectoryError, LumoPermissionError, LumoSessionBroken, LumoTimeout
from ._session import Session
from ._transfer import TransferResult

__all__ = ["Session", "TransferResult", "LumoError", "LumoTimeout", "LumoConnectionError",
           "LumoSessionBroken", "LumoFileError", "LumoFileNotFoundError", "LumoPermissionError",
           "LumoIsADirectoryError", "version", "disconnect_all", "library_path"]


def version() -> str:
    """The library's file version, e.g. "1.0.1.107"."""
    buffer = ctypes.create_string_buffer(64)
    if _library.functions().LumoVersion(buffer, len(buffer)) != 0:
        raise LumoError("the library's version cannot be read")
    return buffer.value.decode("ascii")


def disconnect_all() -> None:
    """Closes every session of the process (also those of other code)."""
    _library.functions().LumoDisconnectAll()


def library_path() -> str:
    """The file the library was loaded from."""
    return _library.functions().path


def __getattr__(name):
    # __version__ is the library's own version (the package is made from the
    # same source), read when first asked for. Without a library to load it
    # is the installed package's, the same number: asking for the version
    # must not fail for want of the library.
    if name == "__version__":
        try:
            return version()
        except LumoError:
            pass
        try:
            return importlib.metadata.version(__name__)
        except importlib.metadata.PackageNotFoundError:
            pass
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
