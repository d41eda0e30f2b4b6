"""Time-outs: seconds at the package's surface, milliseconds at the library's."""
import math
import numbers
import time

# The library takes a signed 32-bit count of milliseconds.
_LONGEST_MS = 2**31 - 1


def checked_seconds(seconds) -> float:
    """seconds as a float, after checking that the library can take it: 0
    (send, do not wait), or from a millisecond to about 24 days."""
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"timeout must be a number of seconds or None, "
                        f"not {type(seconds).__name__}")
    seconds = float(seconds)
    if math.isnan(seconds) or seconds < 0:
        raise ValueError(f"timeout must be 0 or more seconds, not {seconds!r}")
    if 0 < seconds < 0.001:
        raise ValueError(f"timeout must be 0 or at least 0.001 s (a millisecond), not {seconds!r}")
    if math.isinf(seconds) or round(seconds * 1000) > _LONGEST_MS:
        raise ValueError(f"timeout must be at most {_LONGEST_MS / 1000} s, not {seconds!r}")
    return seconds


def milliseconds(seconds: float) -> int:
    """The library's time-out for seconds that checked_seconds accepted."""
    return int(round(seconds * 1000))


def shown(seconds: float) -> str:
    """seconds as a message gives them: "0.3 s", "5 s"."""
    return f"{seconds:.3f}".rstrip("0").rstrip(".") + " s"


class SignOfLife:
    """When the controller last showed a sign of life during one call. The
    library reports a connection that ended as a time-out, at once: a call
    that "timed out" while the controller had been quiet for much less than
    the time-out ended with the connection."""

    def __init__(self):
        self._last = time.monotonic()

    def heard(self):
        self._last = time.monotonic()

    def connection_ended(self, seconds: float) -> bool:
        return time.monotonic() - self._last < seconds / 2
