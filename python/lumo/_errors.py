"""The exceptions of the package.

Every exception the package raises for a failure of its own is a LumoError,
and also the standard exception a Python program expects for its kind:
a time-out is a TimeoutError, a failed connect a ConnectionError, a file
problem a FileNotFoundError, PermissionError or IsADirectoryError.
"""
import re
import socket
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


class LumoSessionBroken(LumoConnectionError):
    """The session is out of step with its controller: a transfer timed out
    or broke off, and the controller may still be in the middle of it (the
    next text sent would answer its question). Session.reconnect() opens the
    session again; qor_error(), log(), last_error() and close() still work."""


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


def _tcp_address(descriptor):
    """(host, port, seconds) of a TCP descriptor as the library reads it."""
    text = descriptor.decode("latin-1") if isinstance(descriptor, bytes) else descriptor
    words = text.split()
    host = words[1].rpartition("@")[2] if len(words) > 1 else ""
    numbers = []
    for word in words[2:4]:
        match = re.match(r"[+-]?\d+", word)
        if not match:
            break
        numbers.append(int(match.group(0)))
    port = numbers[0] & 0xFFFF if numbers else 23
    seconds = numbers[1] / 1000 if len(numbers) > 1 and numbers[1] > 0 else 10.0
    return host, port, seconds


def _tcp_probe(descriptor) -> Optional[str]:
    """Which of the two a failed TCP connect was, found by a plain TCP
    connection: nothing listens (or the host is unknown or silent), or the
    controller accepts the connection and says nothing."""
    host, port, seconds = _tcp_address(descriptor)
    if not host:
        return None
    where = f"{host}:{port}"
    try:
        with socket.create_connection((host, port), timeout=min(seconds, 5.0)):
            pass
    except socket.gaierror:
        return f"the host name {host!r} is not known"
    except ConnectionRefusedError:
        return f"nothing listens at {where} (connection refused)"
    except socket.timeout:
        return f"{where} did not answer within {min(seconds, 5.0):g} s"
    except OSError as error:
        return f"{where}: {error.strerror or error}"
    return f"{where} accepts the connection, but the controller did not answer"


def connect_error(descriptor, text: str) -> LumoConnectionError:
    """The exception for a failed connect, whose library text is text."""
    core = reason(text)
    kind = _kind(descriptor) if descriptor is not None else None
    probed = _tcp_probe(descriptor) if core == _FAILED_CONNECT and kind == "TCP" else None
    if probed:
        plain = probed
    elif core == _FAILED_CONNECT and descriptor is not None:
        plain = _FAILED_CONNECT_BY_KIND[kind]
    else:
        plain = _CONNECT_REASONS.get(core, core)
    where = "a session without controller" if descriptor is None else repr(descriptor)
    return LumoConnectionError(f"cannot connect to {where}: {plain}", text)
