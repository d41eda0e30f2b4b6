"""Work the text terminal of a Qor robot controller through liblumo.so / Lumo.dll.

    import lumo
    with lumo.Session("TCP 192.168.0.2") as robot:
        print(robot.command("type ERROR"))
        robot.load("cell.pg", on_progress=lambda done, total: print(done, total))

The library is found beside this package (liblumo.so or Lumo.dll copied into
its folder), else at the path in the environment variable LUMO_LIBRARY, else
by the system's loader.
"""
import ctypes

from . import _library
from ._errors import LumoError, LumoTimeout
from ._session import Session

__all__ = ["Session", "LumoError", "LumoTimeout", "version", "disconnect_all", "library_path"]
__version__ = "1.0.1.107"


def version():
    """The library's file version, e.g. "1.0.1.107"."""
    buffer = ctypes.create_string_buffer(64)
    if _library.functions().LumoVersion(buffer, len(buffer)) != 0:
        raise LumoError("LumoVersion() failed")
    return buffer.value.decode("ascii")


def disconnect_all():
    """Closes every session of the process (also those of other code)."""
    _library.functions().LumoDisconnectAll()


def library_path():
    """The file the library was loaded from."""
    return _library.functions().path
