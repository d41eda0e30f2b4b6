"""A session on a controller."""
import codecs
import contextlib
import ctypes
import os
import re
import threading
from typing import Callable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _files, _library, _timeout
from ._errors import LumoError, LumoSessionBroken, LumoTimeout, connect_error, reason
from ._transfer import TransferResult

Text = Union[str, bytes]
# What a line function returns: None to go on, a reply to type, False to end
# the command, or (reply, go_on).
LineResult = Union[None, bool, Text, Tuple[Optional[Text], bool]]

_COMMAND_TIMEOUT = "command timeout."
# The most the library hands over as one line: a longer line comes in pieces
# of this size, and only its last piece ends with the line end.
_LINE_PIECE_BYTES = 4095


class _CallbackFailure:
    """Keeps the first exception a Python callback raised inside a library
    call, to be raised again once the call has returned (an exception cannot
    pass through the library)."""

    def __init__(self):
        self.error = None

    def guard(self, function, fallback):
        def guarded(*args):
            if self.error is not None:
                return fallback
            try:
                return function(*args)
            except BaseException as e:  # noqa: B902 - raised again after the call
                self.error = e
                return fallback
        return guarded

    def raise_if_any(self):
        if self.error is not None:
            error, self.error = self.error, None
            raise error


class Session:
    """A session on one controller, opened by the constructor; a context
    manager that closes it.

    descriptor: the connection descriptor, a str or bytes ("TCP 192.168.0.2",
    "TCP user@robot1 10023 3000 1", "COM1 19200"), or None for a session
    without a controller.

    timeout: seconds (a float, as for socket and subprocess), the default of
    every call that is given none: for commands each wait for the next line of
    output, for transfers every quiet spell of the controller. 0 sends and
    does not wait; otherwise it is at least 0.001 (a millisecond).

    encoding: how texts become the library's bytes and back. The default,
    "latin-1", maps every byte to one character and back, so nothing is ever
    lost or refused; give "cp932" or "cp1252" to read a controller's Japanese
    or accented texts as such. bytes are accepted wherever a text is. File
    paths are encoded as the operating system's file names (os.fsencode).

    Failures raise LumoError: LumoConnectionError (a ConnectionError) when
    the session cannot be opened, LumoTimeout (a TimeoutError) when the
    controller stops answering, FileNotFoundError, PermissionError or
    IsADirectoryError (as LumoFileError) for a host file that cannot be used,
    checked before anything is sent.

    Calls on one session from several threads wait for one another; a
    callback must not use its own session.
    """

    def __init__(self, descriptor: Optional[Text], timeout: Optional[float] = 5.0,
                 encoding: str = "latin-1") -> None:
        self._handle = None
        if descriptor is not None and not isinstance(descriptor, (str, bytes)):
            raise TypeError(f"descriptor must be str, bytes or None, "
                            f"not {type(descriptor).__name__}")
        self.encoding = encoding
        self.timeout = 5.0 if timeout is None else timeout
        self._descriptor = descriptor
        self._lock = threading.Lock()
        self._in_call = None  # the thread inside a library call on this session
        self._callbacks = ()  # the ctypes functions the library may hold
        self._broken = None  # why the session is out of step with its controller
        self._lib = _library.functions()
        self._port = self._bytes(descriptor, "descriptor")
        self._handle = self._connect()

    def _connect(self):
        handle = ctypes.c_void_p()
        if self._lib.LumoConnect(self._port, ctypes.byref(handle)) != 0:
            raise connect_error(self._descriptor, _last_error(self._lib, None, self._encoding))
        return handle.value

    # -- settings and life ------------------------------------------------------

    @property
    def descriptor(self) -> Optional[Text]:
        """The connection descriptor the session was opened with."""
        return self._descriptor

    @property
    def timeout(self) -> float:
        """The default time-out of the session's calls, in seconds."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds: float) -> None:
        self._timeout = _timeout.checked_seconds(seconds)

    @property
    def encoding(self) -> str:
        """The encoding of the session's texts."""
        return self._encoding

    @encoding.setter
    def encoding(self, encoding: str) -> None:
        if not isinstance(encoding, str):
            raise TypeError(f"encoding must be str, not {type(encoding).__name__}")
        codecs.lookup(encoding)  # LookupError for an unknown one
        self._encoding = encoding

    @property
    def handle(self) -> Optional[int]:
        """The library's handle of the session (an int), None once closed."""
        return self._handle

    @property
    def closed(self) -> bool:
        """True once the session is closed."""
        return self._handle is None

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "open"
        return (f"<lumo.Session descriptor={self._descriptor!r} timeout={self._timeout!r} "
                f"encoding={self._encoding!r} {state}>")

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Closes the session; later calls raise LumoError. Closing twice is harmless."""
        with self._call():
            if self._handle is not None:
                self._lib.LumoDisconnect(self._handle)
                self._handle = None

    def reconnect(self) -> None:
        """Closes the session if it is open and opens it again with the same
        descriptor: after a transfer that timed out or broke off
        (LumoSessionBroken), or a session that was closed. Raises
        LumoConnectionError when the new connect fails (the session then
        stays closed)."""
        with self._call():
            if self._handle is not None:
                self._lib.LumoDisconnect(self._handle)
                self._handle = None
            self._broken = None
            self._handle = self._connect()

    @property
    def broken(self) -> bool:
        """True after a transfer timed out or broke off: the controller may
        still be in its middle, so commands and transfers raise
        LumoSessionBroken until reconnect()."""
        return self._broken is not None

    # -- commands ------------------------------------------------------------

    def command(self, text: Text, timeout: Optional[float] = None) -> str:
        """Runs text and returns its output up to the prompt, each line with its
        line end as the controller sent it (normally "\\r\\n"). Lines of text
        separated by "\\n" run one after the other, each as a command of its
        own, so the output holds no echo of them. The output is not limited
        in length; a control character in a line reaches the text as a blank.

        timeout: seconds to wait for each line of output (None: the session's
        timeout; 0: send and return "" at once). Raises LumoTimeout, whose
        .partial holds the output received so far, when the controller stops
        answering.
        """
        return "".join(self._run_lines(text, lambda line: None, timeout))

    def command_lines(self, text: Text, on_line: Callable[[str], LineResult],
                      timeout: Optional[float] = None) -> None:
        """Runs text (its lines as for command()) and calls on_line(line) for
        every output line (its line end included; a question without line end
        comes once the time-out has passed). on_line returns None to go on, a text (str or bytes) to type
        at the controller exactly as given (put in the line end it expects,
        "1\\r\\n") and go on, False to end the command, or (reply, go_on).
        timeout as for command(). Raises LumoTimeout (with the lines received
        so far) when the controller stops answering."""
        _check_callable(on_line, "on_line", optional=False)
        self._run_lines(text, on_line, timeout)

    def _run_lines(self, text, on_line, timeout, locked=False) -> List[str]:
        """Runs the command through on_line; returns every line received.
        locked: the caller holds the session already."""
        command = self._bytes(text, "command")
        if command is None:
            raise TypeError("command must be str or bytes, not None")
        seconds = self._seconds(timeout)
        received = []
        failure = _CallbackFailure()
        reply = [None]  # the reply must outlive the callback

        piece = [b""]  # the start of a line longer than one piece
        life = _timeout.SignOfLife()

        def line_function(line, reply_out, _handle):
            life.heard()
            line = line or b""
            if len(line) >= _LINE_PIECE_BYTES and not line.endswith(b"\n"):
                piece[0] += line  # decoded once whole: a piece may end inside a character
                return 1
            line, piece[0] = self._text(piece[0] + line), b""
            received.append(line)
            result = on_line(line)
            go_on = True
            answer = None
            if isinstance(result, tuple):
                answer, go_on = result
            elif result is False:
                go_on = False
            elif result is not None and result is not True:
                answer = result
            if answer:
                reply[0] = ctypes.c_char_p(self._bytes(answer, "the reply of on_line"))
                reply_out[0] = reply[0]
            return 1 if go_on else 0

        callback = _library.LineCallback(failure.guard(line_function, 0))
        with self._call(again=locked):
            self._callbacks = (callback,)
            # Each line as a command of its own: the library looks for the
            # echo of a call's first line only, and would hand the echoes of
            # the later ones over as output.
            for line in command.split(b"\n"):
                life.heard()
                handle = self._live_handle() if locked else self._usable_handle()
                rc = self._lib.LumoCommandWithCallback(handle, line,
                                                       _timeout.milliseconds(seconds), callback)
                failure.raise_if_any()
                if rc != 0:
                    if piece[0]:
                        received.append(self._text(piece[0], "replace"))
                    raise self._command_error(line, seconds, received,
                                              life.connection_ended(seconds))
        return received

    def _command_error(self, line, seconds, received, ended) -> LumoError:
        """The exception for the failed command line line; ended: the
        connection ended rather than the controller keeping quiet."""
        library_text = self._last_error()
        core = reason(library_text)
        what = _command_name(self._text(line))
        if core == _COMMAND_TIMEOUT and ended:
            return LumoTimeout(f"{what}: the connection to the controller ended", library_text,
                               "".join(received))
        if core == _COMMAND_TIMEOUT:
            message = f"{what}: the controller sent nothing for {_timeout.shown(seconds)}"
            if received and not received[-1].endswith("\n"):
                # A line without its end: mostly a question that waits for an answer.
                message += f" after {received[-1].strip()!r}"
            return LumoTimeout(message, library_text, "".join(received))
        return LumoError(f"{what}: {core}", library_text)

    # -- transfers -------------------------------------------------------------

    def load(self, path: _files.Path, qualifier: Optional[Text] = None,
             on_question: Optional[Callable[[str], Optional[Text]]] = None,
             on_progress: Optional[Callable[[int, int], None]] = None,
             timeout: Optional[float] = None) -> TransferResult:
        """Loads the host file path into the controller and returns a
        TransferResult (the bytes of the file; the controller's lines).

        qualifier: the LOAD command's option text ("/Q"). on_question(line)
        sees every line the controller prints meanwhile ("" for every quiet
        250 ms over TCP); it returns None to let the library's answer tables
        answer, or the answer: "1" is sent as "1\\r\\n" (a non-empty answer
        without line end gets CR LF), one that ends with a line end is sent
        exactly, and "" sends nothing (it keeps a quiet transfer open).
        A transfer that times out or breaks off leaves the session out of
        step: later commands and transfers raise LumoSessionBroken until
        reconnect().
        on_progress(done, total): done bytes of the file, -1 at the end; total
        the file's size where known (no progress comes over a serial line).
        timeout: seconds the controller may stay quiet (None: the session's).

        The file is checked first: FileNotFoundError, PermissionError or
        IsADirectoryError (as LumoFileError), or a LumoError for a file that
        holds a zero byte, before anything is sent.
        """
        name = _files.file_name(path)
        size = _files.program_to_load(name)
        lines = self._transfer(False, name, None, qualifier, on_question, on_progress, timeout)
        return TransferResult(name, size, tuple(lines))

    def save(self, path: _files.Path, programs: Union[None, Text, Sequence[Text]] = None,
             qualifier: Optional[Text] = None,
             on_question: Optional[Callable[[str], Optional[Text]]] = None,
             on_progress: Optional[Callable[[int, int], None]] = None,
             timeout: Optional[float] = None) -> TransferResult:
        """Saves the controller's programs (all, or those named in programs: a
        text "p1 p2" or a list) into the host file path and returns a
        TransferResult (the bytes of the saved file; the controller's lines).
        The other arguments as for load().

        The new file replaces an old one only once it is whole. A controller
        that has none of the programs saves nothing: the file is left as it
        was, bytes_transferred is 0, no exception is raised, and qor_error()
        says why. The target is checked first: FileNotFoundError for a folder
        that does not exist, IsADirectoryError, PermissionError (as
        LumoFileError), before anything is sent.
        """
        name = _files.file_name(path)
        if isinstance(programs, (list, tuple)):
            if not all(isinstance(p, (str, bytes)) for p in programs):
                raise TypeError("programs must be a text or a list of texts")
            if not programs:
                # An empty selection would read as none, and save every program.
                raise ValueError("programs is an empty list; None saves every program")
            programs = " ".join(self._text(p) if isinstance(p, bytes) else p for p in programs)
        _files.writable_target(name, replaced=True)
        before = _files.state(name)
        lines = self._transfer(True, name, programs, qualifier, on_question, on_progress, timeout)
        after = _files.state(name)
        written = after is not None and after != before
        return TransferResult(name, after[2] if written else 0, tuple(lines))

    def _transfer(self, save, name, programs, qualifier, on_question, on_progress,
                  timeout) -> List[str]:
        """Runs a load or save; returns the controller's lines."""
        _check_callable(on_question, "on_question")
        _check_callable(on_progress, "on_progress")
        programs = self._bytes(programs, "programs")
        qualifier = self._bytes(qualifier, "qualifier")
        seconds = self._seconds(timeout)
        lines = []
        failure = _CallbackFailure()
        answer = [None]

        life = _timeout.SignOfLife()
        moved = [0]

        def question_function(line, answer_out, _handle):
            # Lines only kept for the result must not fail a transfer that worked.
            line = self._text(line, "strict" if on_question else "replace")
            if line:  # "" stands for a quiet spell
                life.heard()
                lines.append(line)
            result = on_question(line) if on_question else None
            if result is None:
                return 0
            reply = self._bytes(result, "the answer of on_question")
            # The controller reads a whole line: an answer without its end
            # would leave it waiting. The empty answer sends nothing.
            if reply and not reply.endswith((b"\n", b"\r")):
                reply += b"\r\n"
            answer[0] = ctypes.c_char_p(reply)
            answer_out[0] = answer[0]
            return 1

        def progress_function(done, total, _handle):
            # Only bytes that moved are a sign of life, not the end (-1) of the count.
            if done >= 0 and done != moved[0]:
                life.heard()
                moved[0] = done
            if on_progress:
                on_progress(done, total)

        question = _library.QuestionCallback(failure.guard(question_function, 0))
        progress = _library.ProgressCallback(failure.guard(progress_function, None))
        file = os.fsencode(name)
        with self._call():
            self._callbacks = (question, progress)
            ms = _timeout.milliseconds(seconds)
            if save:
                rc = self._lib.LumoSave(self._usable_handle(), file, programs, qualifier, ms,
                                        question, progress)
            else:
                rc = self._lib.LumoLoad(self._usable_handle(), file, qualifier, ms, question,
                                        progress)
            if rc != 0:
                error = _transfer_error(save, name, self._last_error(), seconds, lines,
                                        life.connection_ended(seconds))
                if _leaves_session_out_of_step(error):
                    self._broken = str(error)
            failure.raise_if_any()
            if rc != 0:
                raise error
        return lines

    # -- log and errors ----------------------------------------------------------

    @contextlib.contextmanager
    def log(self, path: _files.Path) -> Iterator["Session"]:
        """Appends the session's terminal traffic to the file path while the
        with-block runs. The file is checked first (FileNotFoundError,
        PermissionError, IsADirectoryError as LumoFileError), since the library
        does not report a log file it cannot open."""
        name = _files.file_name(path)
        _files.writable_target(name, replaced=False)
        file = os.fsencode(name)
        with self._call():
            self._lib.LumoStartLog(self._live_handle(), file)
        try:
            yield self
        finally:
            with self._call():
                if self._handle is not None:
                    self._lib.LumoStopLog(self._handle)

    def qor_error(self, timeout: Optional[float] = None) -> str:
        """The controller's message for its current error ("no error" when
        there is none), without its line ends. timeout: seconds to wait for
        each answer (None: the session's).

        It asks the controller as the library's own query does (TYPE ERROR,
        then TYPE $ERROR(n)), but a controller that does not answer raises
        LumoTimeout instead of reading as "no error"."""
        def output(query):
            return "".join(self._run_lines(query, lambda line: None, timeout, locked=True))

        with self._call():  # no other command between the two queries
            number = _leading_number(output("type ERROR"))
            if number == 0:
                return "no error"
            return output(f"type $ERROR({number})").rstrip("\r\n")

    def last_error(self) -> str:
        """The library's own text of the session's last failure ("" when none)."""
        with self._call():
            return self._last_error()

    # -- helpers -------------------------------------------------------------------

    @contextlib.contextmanager
    def _call(self, again=False):
        """Holds the session for one library call; again: the thread holds it
        already, for a call of its own making."""
        if again:
            yield
            return
        if self._in_call == threading.get_ident():
            raise LumoError("a callback must not use its own session")
        with self._lock:
            self._in_call = threading.get_ident()
            try:
                yield
            finally:
                self._in_call = None

    def _live_handle(self):
        if self._handle is None:
            raise LumoError("the session is closed")
        return self._handle

    def _usable_handle(self):
        """The handle for a command or a transfer: not of a broken session."""
        handle = self._live_handle()
        if self._broken is not None:
            raise LumoSessionBroken(f"the session is out of step with the controller after "
                                    f"{self._broken}; call reconnect() to open it again")
        return handle

    def _seconds(self, timeout):
        return self._timeout if timeout is None else _timeout.checked_seconds(timeout)

    def _bytes(self, text, what):
        """text as the library's bytes; None stays None."""
        if text is None:
            return None
        if isinstance(text, str):
            text = text.encode(self._encoding)
        elif not isinstance(text, bytes):
            raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")
        if b"\0" in text:
            raise ValueError(f"{what} must not hold a NUL character: {text!r}")
        return text

    def _text(self, data, errors="strict"):
        return (data or b"").decode(self._encoding, errors)

    def _last_error(self):
        return _last_error(self._lib, self._handle, self._encoding)


def _last_error(lib, handle, encoding):
    buffer = ctypes.create_string_buffer(1024)
    lib.LumoGetLastError(handle, buffer, len(buffer))
    return buffer.value.decode(encoding)


def _leading_number(text: str) -> int:
    """The decimal integer at the start of text (white space and a sign
    allowed), 0 when there is none."""
    match = re.match(r"\s*([+-]?\d+)", text)
    return int(match.group(1)) if match else 0


def _command_name(command: str) -> str:
    """A command as a message names it: quoted, long ones cut."""
    return "command " + repr(command if len(command) <= 60 else command[:57] + "...")


def _check_callable(function, what, optional=True):
    if function is None and optional:
        return
    if not callable(function):
        raise TypeError(f"{what} must be callable{' or None' if optional else ''}, "
                        f"not {type(function).__name__}")


# What each failed transfer means, by the library's reason.
_TRANSFER_REASONS = {
    "It failed in Open of the file.": ("the file could not be opened",
                                       "the file could not be written"),
    "It failed in the transmission of the <load> command.": (
        "the LOAD command could not be sent to the controller", None),
    "It failed in the transmission of the <save> command.": (
        None, "the SAVE command could not be sent to the controller"),
    "Fatal error occurred.": ("the transfer failed", "the transfer failed"),
}


def _leaves_session_out_of_step(error: LumoError) -> bool:
    """A transfer that timed out or broke off may have left the controller
    inside it (a question pending, a file request to come); the library's
    text for those two asks for a restart."""
    return reason(error.text or "") in ("Timeout error occurred.", "Fatal error occurred.")


def _transfer_error(save, name, library_text, seconds, lines, ended) -> LumoError:
    """The exception for a failed load or save, whose library text is
    library_text; ended: the connection ended rather than the controller
    keeping quiet."""
    what = f"save into {name!r}" if save else f"load of {name!r}"
    core = reason(library_text)
    if core == "Timeout error occurred." and ended:
        return LumoTimeout(f"{what} failed: the connection to the controller ended",
                           library_text, "".join(lines))
    if core == "Timeout error occurred.":
        quiet = _timeout.shown(seconds)
        return LumoTimeout(f"{what} timed out: the controller was quiet for {quiet}",
                           library_text, "".join(lines))
    plain = _TRANSFER_REASONS.get(core, (None, None))[1 if save else 0]
    return LumoError(f"{what} failed: {plain or core}", library_text)
