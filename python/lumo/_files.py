"""Checks of the host files a call names, made before the library is called,
so that a file problem is raised with the path and the system's reason."""
import errno
import os
from typing import Optional, Tuple, Union

from ._errors import LumoError, LumoFileError, LumoFileNotFoundError, LumoIsADirectoryError, \
    LumoPermissionError, file_error

Path = Union[str, bytes, os.PathLike]
_BLOCK = 1 << 16


def file_name(path: Path) -> Union[str, bytes]:
    """path as a str or bytes file name; TypeError for anything else."""
    try:
        name = os.fspath(path)
    except TypeError:
        raise TypeError(f"a file path must be str, bytes or os.PathLike, "
                        f"not {type(path).__name__}") from None
    if ("\0" if isinstance(name, str) else b"\0") in name:
        raise ValueError(f"a file path must not hold a NUL character: {name!r}")
    return name


def program_to_load(name: Union[str, bytes]) -> int:
    """Checks the host file of a load; returns its size in bytes. A program
    file travels as text, so a zero byte in it is refused."""
    size = 0
    try:
        with open(name, "rb") as f:
            while True:
                block = f.read(_BLOCK)
                if not block:
                    break
                at = block.find(b"\0")
                if at >= 0:
                    raise LumoError(f"cannot load {name!r}: it holds a zero byte at offset "
                                    f"{size + at}, and a program file is text")
                size += len(block)
    except OSError as e:
        raise file_error(e) from None
    return size


def writable_target(name: Union[str, bytes], replaced: bool) -> None:
    """Checks that name can be written: it is no folder, its folder exists,
    and it may be written. replaced: the file is written beside its place and
    renamed into it (a save), so its folder must take a new file even when
    the file exists."""
    if not name:
        raise LumoFileNotFoundError(errno.ENOENT, "no file name given", name)
    if os.path.isdir(name):
        raise LumoIsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    folder = os.path.dirname(name) or os.curdir
    if isinstance(name, bytes) and isinstance(folder, str):
        folder = os.fsencode(folder)
    if not os.path.isdir(folder):
        code = errno.ENOTDIR if os.path.exists(folder) else errno.ENOENT
        error = LumoFileNotFoundError if code == errno.ENOENT else LumoFileError
        raise error(code, f"{os.strerror(code)}: the folder {folder!r}", name)
    exists = os.path.exists(name)
    if exists and not _may(name, os.W_OK):
        raise LumoPermissionError(errno.EACCES, os.strerror(errno.EACCES), name)
    if (replaced or not exists) and not _may(folder, os.W_OK | os.X_OK):
        raise LumoPermissionError(errno.EACCES, f"{os.strerror(errno.EACCES)}: the folder "
                                  f"{folder!r} takes no new file", name)


def state(name: Union[str, bytes]) -> Optional[Tuple[int, int, int, int]]:
    """What tells one version of a file from another, None when it is missing."""
    try:
        s = os.stat(name)
    except OSError:
        return None
    return (s.st_dev, s.st_ino, s.st_size, s.st_mtime_ns)


def _may(name, mode: int) -> bool:
    if os.access in os.supports_effective_ids:
        return os.access(name, mode, effective_ids=True)
    return os.access(name, mode)
