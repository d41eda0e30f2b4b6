"""Finding liblumo.so / Lumo.dll and declaring its twelve functions."""
import ctypes
import ctypes.util
import errno
import os
import sys

from ._errors import LumoFileError, LumoFileNotFoundError

_WINDOWS = sys.platform == "win32"
_FILE_NAME = "Lumo.dll" if _WINDOWS else "liblumo.so"
# The library a package may carry in its own folder: a wheel's under its
# soname, or one copied there by hand.
_CARRIED_NAMES = ("Lumo.dll",) if _WINDOWS else ("liblumo.so.1", "liblumo.so")
# Lumo.dll exports two functions under their decorated names only.
_EXPORT_NAMES = {
    "LumoDisconnectAll": "?LumoDisconnectAll@@YGHXZ" if _WINDOWS else "LumoDisconnectAll",
    "LumoGetQorError": "?LumoGetQorError@@YGHPAXPADKH@Z" if _WINDOWS else "LumoGetQorError",
}

if _WINDOWS:
    _Loader = ctypes.WinDLL
    _FUNCTYPE = ctypes.WINFUNCTYPE  # stdcall
else:
    _Loader = ctypes.CDLL
    _FUNCTYPE = ctypes.CFUNCTYPE

c_char_pp = ctypes.POINTER(ctypes.c_char_p)
LineCallback = _FUNCTYPE(ctypes.c_ubyte, ctypes.c_char_p, c_char_pp, ctypes.c_void_p)
QuestionCallback = _FUNCTYPE(ctypes.c_ubyte, ctypes.c_char_p, c_char_pp, ctypes.c_void_p)
ProgressCallback = _FUNCTYPE(None, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p)

_i32 = ctypes.c_int32
_PROTOTYPES = {
    "LumoConnect": [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)],
    "LumoDisconnect": [ctypes.c_void_p],
    "LumoDisconnectAll": [],
    "LumoCommand": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, _i32, _i32],
    "LumoCommandWithCallback": [ctypes.c_void_p, ctypes.c_char_p, _i32, LineCallback],
    "LumoLoad": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, _i32, QuestionCallback,
                 ProgressCallback],
    "LumoSave": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, _i32,
                 QuestionCallback, ProgressCallback],
    "LumoStartLog": [ctypes.c_void_p, ctypes.c_char_p],
    "LumoStopLog": [ctypes.c_void_p],
    "LumoGetLastError": [ctypes.c_void_p, ctypes.c_char_p, _i32],
    "LumoGetQorError": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32, _i32],
    "LumoVersion": [ctypes.c_char_p, ctypes.c_uint32],
}


class _Functions:
    """The library's functions by their C names, with argument types set."""

    def __init__(self, library):
        self.path = library._name
        for name, argtypes in _PROTOTYPES.items():
            function = getattr(library, _EXPORT_NAMES.get(name, name))
            function.argtypes = argtypes
            function.restype = _i32
            setattr(self, name, function)


def _build_tree_library(package_dir):
    """The library of the checkout's build folder, when the package is
    imported from a checkout (python/lumo beside python/pyproject.toml)."""
    source_dir = os.path.dirname(package_dir)
    if not os.path.isfile(os.path.join(source_dir, "pyproject.toml")):
        return None
    built = os.path.join(os.path.dirname(source_dir), "build", _FILE_NAME)
    return built if os.path.exists(built) else None


def _candidates():
    """Where the library is looked for, in order: the caller's choice, the
    copy the package carries (a wheel's liblumo.so.1, or a file copied beside
    the package), the checkout's build, the system's."""
    package_dir = os.path.dirname(os.path.abspath(__file__))
    if os.environ.get("LUMO_LIBRARY"):
        yield os.environ["LUMO_LIBRARY"]
    for name in _CARRIED_NAMES:
        carried = os.path.join(package_dir, name)
        if os.path.exists(carried):
            yield carried
    built = _build_tree_library(package_dir)
    if built:
        yield built
    # The system's loader, by the names it knows the library under.
    yield _FILE_NAME
    if not _WINDOWS:
        yield "liblumo.so.1"
    found = ctypes.util.find_library("lumo")
    if found:
        yield found


_loaded = None


def functions():
    """The loaded library; the first call finds and loads it."""
    global _loaded
    if _loaded is None:
        tried = []
        unloadable = False
        for candidate in _candidates():
            if os.path.sep in candidate and not os.path.exists(candidate):
                tried.append(f"{candidate}: not there")
                continue
            try:
                _loaded = _Functions(_Loader(candidate))
                break
            except OSError as e:
                unloadable = unloadable or os.path.sep in candidate
                tried.append(f"{candidate}: {e}")
        else:
            # A file that is there but does not load is another problem than none at all.
            problem = "cannot be loaded" if unloadable else "not found"
            error = LumoFileError if unloadable else LumoFileNotFoundError
            raise error(errno.ENOEXEC if unloadable else errno.ENOENT,
                        f"{_FILE_NAME} {problem} (set LUMO_LIBRARY to its path, or copy it beside "
                        f"the package); tried: "
                        + "; ".join(tried))
    return _loaded
