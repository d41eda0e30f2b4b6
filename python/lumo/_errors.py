"""The exceptions of the package."""


class LumoError(Exception):
    """A failure the library reported; str() and .text are the library's own text."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


class LumoTimeout(LumoError):
    """The controller stopped answering within the time-out. .partial holds the
    output that had arrived before (possibly "")."""

    def __init__(self, text, partial):
        super().__init__(text)
        self.partial = partial
