"""What a load or save returns."""
from dataclasses import dataclass
from typing import Tuple, Union


@dataclass(frozen=True)
class TransferResult:
    """The outcome of Session.load() or Session.save().

    path: the host file, as the call named it.
    bytes_transferred: the size of the loaded file; for a save, the size of
    the file it wrote, 0 when the controller saved nothing (the file was
    then left as it was). Taken from the file, so it holds on every kind of
    connection, also where the transfer reports no progress.
    lines: every line the controller printed during the transfer, each with
    its line end ("Load completed: 2 loaded, 0 skipped\\r\\n").
    """

    path: Union[str, bytes]
    bytes_transferred: int
    lines: Tuple[str, ...]
