"""The exceptions of the package.

Every exception the package raises for a failure of its own is a LumoError,
and also the standard exception a Python program expects for its kind:
a time-out is a TimeoutError, a failed connect a ConnectionError, a file
problem a FileNotFoundError, PermissionError or IsADirectoryError.
"""
import re
from typing import Optional

# The frame of the library's texts: the export's name and, where the failure
# has a session, its handle ("LumoLoad() handle [0x5601a2c0] ...").
_FRAME = re.compile(r"^Lumo\w*\(\) (?:handle \[0x[0-9a-fA-F]+\] )?")
_RESTART = "Please restart the application."


class LumoError(Exception):
    """A failure of the library or of a call of the package.

    str() is a message for a person: what failed and why, without the
    library's export names and handles. .text is the library's own text,
    exactly as the library stored it (hosts may compare it), or None when
    the package found the problem before it called the library.
    """

    def __init__(self, message: str, text: Optional[str] = None) -> None:
        super().__init__(message)
        self.text = text


class LumoTimeout(LumoError, TimeoutError):
    """The controller stopped answering within the time-out.

    .partial holds what had arrived before: the output of a command, or the
    controller's lines of a transfer ("" when nothing came).
    """

    def __init__(self, message: str, text: Optional[str] = None, partial: str = "") -> None:
        super().__init__(message, text)
        self.partial = partial


class LumoConnectionError(LumoError, ConnectionError):
    """A session could not be opened: the controller cannot be reached, did
    not log in, did not answer, or the descriptor is not valid."""


class LumoFileError(LumoError, OSError):
    """A host file that a call names cannot be used; .errno, .strerror and
    .filename are those of OSError. Raised before the library is called."""

    def __init__(self, errno: Optional[int], strerror: str, filename=None) -> None:
        OSError.__init__(self, errno, strerror, filename)
        self.text = None


class LumoFileNotFoundError(LumoFileError, FileNotFoundError):
    """The file, or the folder that is to hold it, does not exist."""


class LumoPermissionError(LumoFileError, PermissionError):
    """The file may not be read, or the file or its folder may not be written."""


class LumoIsADirectoryError(LumoFileError, IsADirectoryError):
    """A folder was given where a file is meant."""


_FILE_ERRORS = {
    FileNotFoundError: LumoFileNotFoundError,
    PermissionError: LumoPermissionError,
    IsADirectoryError: LumoIsADirectoryError,
}


def file_error(error: OSError) -> LumoFileError:
    """The package's exception for an OSError of the system about a host file."""
    for system_class, lumo_class in _FILE_ERRORS.items():
        if isinstance(error, system_class):
            return lumo_class(error.errno, error.strerror, error.filename)
    return LumoFileError(error.errno, error.strerror, error.filename)


# Texts of the library that speak of its insides rather than of the session.
_PLAIN = {
    "was not found.": "the session is no longer open (lumo.disconnect_all() closed it)",
    "no CCommuImp instance": "the session has no connection any more",
}


def reason(text: str) -> str:
    """The library's text without its frame (export name, handle), without
    the advice to restart the application and without trailing blanks."""
    core = _FRAME.sub("", text, count=1).replace(_RESTART, "").strip() or text.strip()
    return _PLAIN.get(core, core)


# The library reports nearly every failed connect as "can't connect TCP/IP",
# whatever the kind of connection; what it means follows from the descriptor,
# which the library reads by its first letters.
_FAILED_CONNECT = "can't connect TCP/IP"
_FAILED_CONNECT_BY_KIND = {
    "TCP": "the controller cannot be reached, or did not answer (the host name is not known, "
           "nothing answers at that address and port, or the controller is silent)",
    "COM": "the serial port cannot be opened or set up, or the controller did not answer on it",
    "7QZ": "the controller library cannot be loaded, or it cannot reach the controller",
    "": "the descriptor is empty",
    None: "the descriptor names no known kind of connection (TCP, COM or 7QZ)",
}
_CONNECT_REASONS = {
    "can't login": "the controller did not show its prompt after the login",
    "bad commu_port": "the descriptor is not valid (it begins with TCP but is not "
                      "\"TCP host [port [time-out [no-delay]]]\")",
    "can't create null-Controller": "out of memory",
}


def _kind(descriptor) -> Optional[str]:
    """The kind of connection the library reads from a descriptor."""
    text = descriptor.decode("latin-1") if isinstance(descriptor, bytes) else descriptor
    if text[:3] in ("TCP", "tcp"):
        return "TCP"
    if text[:3] in ("COM", "com"):
        return "COM"
    if text.upper() == "7QZ":
        return "7QZ"
    return "" if text == "" else None


def connect_error(descriptor, text: str) -> LumoConnectionError:
    """The exception for a failed connect, whose library text is text."""
    core = reason(text)
    if core == _FAILED_CONNECT and descriptor is not None:
        plain = _FAILED_CONNECT_BY_KIND[_kind(descriptor)]
    else:
        plain = _CONNECT_REASONS.get(core, core)
    where = "a session without controller" if descriptor is None else repr(descriptor)
    return LumoConnectionError(f"cannot connect to {where}: {plain}", text)
