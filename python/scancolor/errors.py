"""The error of a request or a file conversion that the front-end layer
refuses, with the program's reason and exit status."""


class ConversionError(Exception):
    """reason: the program's one line; status: its exit status (1 the work
    failed, 2 the request is wrong); refused: the input is readable but not
    one the command takes (the batch counts it as refused, not failed)."""

    def __init__(self, reason, status=1, refused=False):
        super().__init__(reason)
        self.reason = reason
        self.status = status
        self.refused = refused
