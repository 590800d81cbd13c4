"""The exceptions of the cnet module: one class per status of the C API,
each carrying the status and the library's message; NakError also the
PLC's negative-reply code."""
from . import _library as c


class Error(Exception):
    """Every failure of a cnet call."""

    def __init__(self, status, message):
        super().__init__(message or c.lib.cnet_strerror(status).decode())
        self.status = status
        self.message = str(self)


class InvalidRequest(Error, ValueError):
    """A bad address, count, type, value or setting: nothing was sent."""


class DriverError(Error):
    """The driver library (libcnetdrv) could not be loaded, or refused a request."""


class LinkError(Error):
    """The port or connection could not be opened, or failed."""


class Timeout(Error):
    """No complete reply within the time-outs, after the retries."""


class NakError(Error):
    """The PLC answered with a negative reply.

    code: its four hexadecimal characters ("7132"); code_number: the same as a
    number (0x7132); meaning: the code's meaning from the PLC's table, or "".
    """

    def __init__(self, status, message, code_number):
        super().__init__(status, message)
        self.code_number = code_number
        self.code = "%04X" % code_number if code_number >= 0 else ""
        self.meaning = c.lib.cnet_nak_meaning(code_number).decode() if code_number >= 0 else ""


class MalformedReply(Error):
    """A reply that is not a valid answer to the frame sent."""


class BadValue(Error):
    """The PLC's words do not hold a value of the type asked for (BCD)."""


class Cancelled(Error):
    """Stopped by Connection.cancel()."""


_CLASSES = {
    c.EINVAL: InvalidRequest,
    c.EDRIVER: DriverError,
    c.EREFUSED: DriverError,
    c.ELINK: LinkError,
    c.ETIMEOUT: Timeout,
    c.EMALFORMED: MalformedReply,
    c.EBADVALUE: BadValue,
    c.ECANCELLED: Cancelled,
}


def error_for(status, message, code_number=-1):
    """The exception for a negative status."""
    if status == c.ENAK:
        return NakError(status, message, code_number)
    if status == c.ENOMEM:
        return MemoryError(message or "out of memory")
    return _CLASSES.get(status, Error)(status, message)
