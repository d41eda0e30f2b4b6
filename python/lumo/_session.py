"""A session on a controller."""
import contextlib
import ctypes
import os
import threading

from . import _library
from ._errors import LumoError, LumoTimeout

_TIMEOUT_TEXT = b"command timeout."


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
    """A session on one controller, opened by the constructor.

    descriptor: the connection descriptor ("TCP 192.168.0.2", "TCP
    user@robot1 10023 3000 1", or None for a session without a controller).
    timeout: milliseconds, the default for every call (for commands: each
    wait for the next line of output; for transfers: every quiet spell).
    encoding: how texts become the library's bytes and back. The default,
    "latin-1", maps every byte to one character and back, so nothing is ever
    lost or refused; give "cp932" or "cp1252" to read a controller's Japanese
    or accented texts as such. bytes are accepted wherever a text is.
    File paths are encoded as the operating system's file names
    (os.fsencode), not with encoding.

    Calls on one session from several threads wait for one another; a
    callback must not use its own session.
    """

    def __init__(self, descriptor, timeout=5000, encoding="latin-1"):
        self._lib = _library.functions()
        self.timeout = timeout
        self.encoding = encoding
        self._lock = threading.Lock()
        self._in_call = None  # the thread inside a library call on this session
        self._callbacks = ()  # the ctypes functions the library may hold
        handle = ctypes.c_void_p()
        if self._lib.LumoConnect(self._bytes(descriptor), ctypes.byref(handle)) != 0:
            raise LumoError(_last_error(self._lib, None, encoding))
        self._handle = handle.value

    # -- life --------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Closes the session; later calls raise LumoError. Closing twice is harmless."""
        with self._call():
            if self._handle is not None:
                self._lib.LumoDisconnect(self._handle)
                self._handle = None

    @property
    def handle(self):
        """The library's handle of the session (an int), None once closed."""
        return self._handle

    # -- commands ------------------------------------------------------------

    def command(self, text, timeout=None):
        """Runs text (lines separated by "\\n") and returns its output up to the
        prompt, each line with its line end as the controller sent it
        (normally "\\r\\n"). The output is not limited in length. Raises
        LumoTimeout, with the output received so far, when the controller
        stops answering; a control character in a line reaches the text as a
        blank."""
        return "".join(self._run_lines(text, lambda line: None, timeout))

    def command_lines(self, text, on_line, timeout=None):
        """Runs text and calls on_line(line) for every output line (its line end
        included; a question without line end comes once the time-out has
        passed). on_line returns None to go on, a text (str or bytes) to type
        at the controller exactly as given (put in the line end it expects,
        "1\\r\\n") and go on, False to end the command, or (reply, go_on).
        Raises LumoTimeout (with the lines received so far) when the
        controller stops answering."""
        self._run_lines(text, on_line, timeout)

    def _run_lines(self, text, on_line, timeout):
        """Runs the command through on_line; returns every line received."""
        received = []
        failure = _CallbackFailure()
        reply = [None]  # the reply must outlive the callback

        def line_function(line, reply_out, _handle):
            line = self._text(line)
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
                reply[0] = ctypes.c_char_p(self._bytes(answer))
                reply_out[0] = reply[0]
            return 1 if go_on else 0

        callback = _library.LineCallback(failure.guard(line_function, 0))
        with self._call():
            self._callbacks = (callback,)
            rc = self._lib.LumoCommandWithCallback(self._live_handle(), self._bytes(text),
                                                   self._timeout(timeout), callback)
            failure.raise_if_any()
            if rc != 0:
                message = self._last_error()
                if message.endswith(_TIMEOUT_TEXT.decode()):
                    raise LumoTimeout(message, "".join(received))
                raise LumoError(message)
        return received

    # -- transfers -------------------------------------------------------------

    def load(self, path, qualifier=None, on_question=None, on_progress=None, timeout=None):
        """Loads the host file path into the controller. qualifier: the LOAD
        command's option text ("/Q"). on_question(line) sees every line the
        controller prints meanwhile ("" for every quiet 250 ms over TCP); it
        returns None to let the library's answer tables answer, or the answer
        to send exactly as given ("1\\r\\n"). on_progress(done, total): done
        bytes of the file, -1 at the end; total the file's size where known."""
        self._transfer(False, path, None, qualifier, on_question, on_progress, timeout)

    def save(self, path, programs=None, qualifier=None, on_question=None, on_progress=None,
             timeout=None):
        """Saves the controller's programs (all, or those named in programs: a
        text "p1 p2" or a list) into the host file path. A controller that has
        none of them saves nothing: no file is written, no exception is
        raised, and qor_error() says why."""
        if isinstance(programs, (list, tuple)):
            programs = " ".join(programs)
        self._transfer(True, path, programs, qualifier, on_question, on_progress, timeout)

    def _transfer(self, save, path, programs, qualifier, on_question, on_progress, timeout):
        failure = _CallbackFailure()
        answer = [None]

        def question_function(line, answer_out, _handle):
            result = on_question(self._text(line))
            if result is None:
                return 0
            answer[0] = ctypes.c_char_p(self._bytes(result))
            answer_out[0] = answer[0]
            return 1

        def progress_function(done, total, _handle):
            on_progress(done, total)

        question = _library.QuestionCallback(failure.guard(question_function, 0)) \
            if on_question else _library.QuestionCallback()
        progress = _library.ProgressCallback(failure.guard(progress_function, None)) \
            if on_progress else _library.ProgressCallback()
        with self._call():
            self._callbacks = (question, progress)
            file = os.fsencode(path)
            if save:
                rc = self._lib.LumoSave(self._live_handle(), file, self._bytes(programs),
                                        self._bytes(qualifier), self._timeout(timeout), question,
                                        progress)
            else:
                rc = self._lib.LumoLoad(self._live_handle(), file, self._bytes(qualifier),
                                        self._timeout(timeout), question, progress)
            failure.raise_if_any()
            if rc != 0:
                raise LumoError(self._last_error())

    # -- log and errors ----------------------------------------------------------

    @contextlib.contextmanager
    def log(self, path):
        """Appends the session's terminal traffic to the file path while the
        with-block runs. The library does not report a file it cannot open."""
        with self._call():
            self._lib.LumoStartLog(self._live_handle(), os.fsencode(path))
        try:
            yield self
        finally:
            with self._call():
                if self._handle is not None:
                    self._lib.LumoStopLog(self._handle)

    def qor_error(self, timeout=None):
        """The controller's message for its current error ("no error" when
        there is none), without the line end."""
        buffer = ctypes.create_string_buffer(1024)
        with self._call():
            if self._lib.LumoGetQorError(self._live_handle(), buffer, len(buffer),
                                         self._timeout(timeout)) != 0:
                raise LumoError(self._last_error())
        return self._text(buffer.value).rstrip("\r\n")

    def last_error(self):
        """The library's last failure text of this session ("" when none)."""
        with self._call():
            return self._last_error()

    # -- helpers -------------------------------------------------------------------

    @contextlib.contextmanager
    def _call(self):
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

    def _timeout(self, timeout):
        return int(self.timeout if timeout is None else timeout)

    def _bytes(self, text):
        if text is None or isinstance(text, bytes):
            return text
        return text.encode(self.encoding)

    def _text(self, data):
        return (data or b"").decode(self.encoding)

    def _last_error(self):
        return _last_error(self._lib, self._handle, self.encoding)


def _last_error(lib, handle, encoding):
    buffer = ctypes.create_string_buffer(1024)
    lib.LumoGetLastError(handle, buffer, len(buffer))
    return buffer.value.decode(encoding)
