"""A connection to one PLC station, and the functions that open one.

Every number is checked before it goes into C, by the C API's own checks
(cnet_check_setting, cnet_type_range) and in its words: ctypes would cut a
wider integer to the C type on the way in (2**32 + 5 would be station 5)."""
from __future__ import annotations

import ctypes
import functools
import math
import threading
from typing import Any, Dict, Iterable, List, Optional, Sequence, Union

from . import _library as c
from .errors import InvalidRequest, error_for

_FLOAT_TYPES = (c.F32, c.F64)
_WORD_ORDERS = {"low-first": 0, "high-first": c.HIGH_WORD_FIRST}
# A bare word address takes a 16-bit word as the cnet tool does: 0 to 65535,
# or -32768 to -1 for the same bits in two's complement (-1 is 0xFFFF).
_WORD_LOW, _WORD_HIGH = -32768, 0xFFFF

Number = Union[int, float]
# What read() returns: words and integers as ints, floats, bits as bools,
# or one str for a "D200:str" tag.
Values = Union[List[int], List[float], List[bool], str]


def _setting(name, text):
    """The value the C API takes for setting name, given as text, as it checks it."""
    value = ctypes.c_int64()
    if c.lib.cnet_check_setting(name.encode(), text.encode(), ctypes.byref(value)) < 0:
        raise InvalidRequest(c.EINVAL, c.lib.cnet_last_error_message(None).decode(errors="replace"))
    return value.value


def _whole(name, value, what):
    """A whole-number setting (a station, retries, a count), any size, checked in C's words."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise InvalidRequest(c.EINVAL, "%s takes a whole number, not %r" % (what, value))
    return _setting(name, str(value))


def _milliseconds(name, seconds, what):
    """seconds as the whole milliseconds of a duration setting, checked in C's words."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise InvalidRequest(c.EINVAL, "%s must be a number of seconds, not %r" % (what, seconds))
    if isinstance(seconds, float) and not math.isfinite(seconds):
        return _setting(name, repr(seconds))  # refused, and named as given
    return _setting(name, "%ss" % (seconds if isinstance(seconds, int) else repr(seconds)))


@functools.lru_cache(maxsize=None)
def _type_range(value_type):
    low, high = ctypes.c_int64(), ctypes.c_int64()
    if c.lib.cnet_type_range(value_type, ctypes.byref(low), ctypes.byref(high)) < 0:
        raise LookupError("libcnet has no integer type %d" % value_type)
    return low.value, high.value


def _short(number):
    """A number as a message shows it: exactly, or with six digits when huge."""
    if not isinstance(number, int):
        return "%.6g" % number
    digits = str(abs(number))
    if len(digits) <= 24:
        return str(number)
    mantissa = (digits[0] + "." + digits[1:6]).rstrip("0").rstrip(".")
    return "%s%se+%d" % ("-" if number < 0 else "", mantissa, len(digits) - 1)


def _text(value, what):
    if not isinstance(value, str):
        raise InvalidRequest(c.EINVAL, "%s must be text, not %r" % (what, value))
    if "\0" in value:
        raise InvalidRequest(c.EINVAL, "%s %r holds a NUL character" % (what, value))
    try:
        return value.encode("ascii")
    except UnicodeEncodeError:
        raise InvalidRequest(c.EINVAL, "%s %r is not ASCII" % (what, value)) from None


def _count(count):
    """A count of values, checked before any buffer is made for it."""
    return _whole("count", count, "count")


def _number(v):
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise InvalidRequest(c.EINVAL, "%r is not a number" % (v,))
    return v


def _integer(v, value_type, type_name):
    """v as an exact int of the integer type (a whole float too), in its range."""
    if isinstance(v, float):
        if not v.is_integer():
            raise InvalidRequest(c.EINVAL, "%s takes whole numbers, not %r" % (type_name, v))
        v = int(v)
    low, high = _type_range(value_type)
    if not low <= v <= high:
        raise InvalidRequest(c.EINVAL, "%s does not fit %s (%d to %d)" % (_short(v), type_name, low, high))
    return v


def _word(v):
    """v for a bare word address: the 16 bits of 0 to 65535 or -32768 to -1."""
    if isinstance(v, float):
        if not v.is_integer():
            raise InvalidRequest(c.EINVAL, "a word takes whole numbers, not %r" % (v,))
        v = int(v)
    if not _WORD_LOW <= v <= _WORD_HIGH:
        raise InvalidRequest(c.EINVAL, "value %s does not fit a 16-bit word (0 to 65535, -32768 to -1, "
                                       "0x0 to 0xFFFF)" % _short(v))
    return v & 0xFFFF


def _double(v, type_name):
    try:
        return float(v)
    except OverflowError:
        raise InvalidRequest(c.EINVAL, "%s does not fit %s" % (_short(v), type_name)) from None


def _values(values):
    if isinstance(values, (list, tuple)):
        if not values:
            raise InvalidRequest(c.EINVAL, "no value to write")
        return list(values)
    return [values]


def _setting_calls(station=None, timeout=None, inter_byte_timeout=None, retries=None, write_retries=None,
                   late_limit=None, confirm_reads=None, reconnect_attempts=None, block_check=None):
    """(C setter, checked value) for every setting given."""
    def seconds(name, value):
        return None if value is None else _milliseconds(name, value, name)

    def whole(name, value):
        return None if value is None else _whole(name, value, name)

    calls = [
        (c.lib.cnet_set_station, whole("station", station)),
        (c.lib.cnet_set_response_timeout, seconds("response_timeout", timeout)),
        (c.lib.cnet_set_inter_byte_timeout, seconds("inter_byte_timeout", inter_byte_timeout)),
        (c.lib.cnet_set_read_retries, whole("read_retries", retries)),
        (c.lib.cnet_set_write_retries, whole("write_retries", write_retries)),
        (c.lib.cnet_set_late_limit, seconds("late_limit", late_limit)),
        (c.lib.cnet_set_confirm_reads, None if confirm_reads is None else int(bool(confirm_reads))),
        (c.lib.cnet_set_block_check, None if block_check is None else int(bool(block_check))),
        (c.lib.cnet_set_reconnect_attempts, whole("reconnect_attempts", reconnect_attempts)),
    ]
    return [(setter, value) for setter, value in calls if value is not None]


class _Tag:
    """"D100", "D100:f32", "M37": the address, and the type after the colon."""

    def __init__(self, text):
        address, colon, type_name = _text(text, "the tag").decode().partition(":")
        self.text = text
        self.address = address.encode()
        self.kind = c.lib.cnet_address_kind(self.address)
        if self.kind < 0:
            raise InvalidRequest(c.EINVAL, "%r is not an address (D100, M37, T5 ...)" % text)
        self.type = None
        self.type_name = type_name
        if colon:
            self.type = c.lib.cnet_type_from_name(type_name.encode())
            if self.type < 0:
                raise InvalidRequest(c.EINVAL, "unknown type %r in %r: use %s"
                                     % (type_name, text, " ".join(c.TYPE_NAMES)))
            if self.kind != c.AREA_WORDS:
                raise InvalidRequest(c.EINVAL, "%r: typed values live in the word areas D R c t" % text)


class Connection:
    """A connection to one PLC station. Use open_tcp(), open_serial() or
    open_sim() to make one; use it in a with-statement, or close() it.

    Calls from several threads are taken one at a time (the C API's rule of
    one thread per connection is kept by a lock); cancel() may be called
    from any thread at any time.
    """

    def __init__(self, handle: int, word_order: str = "low-first", byte_swap: bool = False) -> None:
        self._handle = handle
        self._lock = threading.Lock()
        self._flags = self._layout(word_order, byte_swap)

    # --- life ---------------------------------------------------------------

    def close(self) -> None:
        """Closes the link; further calls raise InvalidRequest. Closing twice is harmless."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle:
                c.lib.cnet_close(handle)

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exc: Any) -> bool:
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:  # the interpreter may be shutting down
            pass

    # --- settings -----------------------------------------------------------

    @property
    def station(self) -> int:
        return self._call(c.lib.cnet_get_station)

    @station.setter
    def station(self, station: int) -> None:
        self._call(c.lib.cnet_set_station, _whole("station", station, "station"))

    def configure(self, station: Optional[int] = None, timeout: Optional[Number] = None,
                  inter_byte_timeout: Optional[Number] = None, retries: Optional[int] = None,
                  write_retries: Optional[int] = None, late_limit: Optional[Number] = None,
                  confirm_reads: Optional[bool] = None, reconnect_attempts: Optional[int] = None,
                  word_order: Optional[str] = None, byte_swap: Optional[bool] = None,
                  block_check: Optional[bool] = None) -> None:
        """Changes the settings given (time-outs in seconds); the others stay.
        Every value is checked before the first is set."""
        settings = _setting_calls(station, timeout, inter_byte_timeout, retries, write_retries, late_limit,
                                  confirm_reads, reconnect_attempts, block_check)
        for setter, value in settings:
            self._call(setter, value)
        if word_order is not None or byte_swap is not None:
            current_order = "high-first" if self._flags & c.HIGH_WORD_FIRST else "low-first"
            self._flags = self._layout(word_order or current_order,
                                       bool(self._flags & c.BYTE_SWAP) if byte_swap is None else byte_swap)

    # --- reads and writes ---------------------------------------------------

    def read(self, tag: str, count: int = 1, word_order: Optional[str] = None,
             byte_swap: Optional[bool] = None) -> Values:
        """count values from tag, as a list: "D100" words (ints 0 to 65535),
        "D100:f32" typed values, "M37" and "T5" bits (bools); "D200:str" is
        text of up to count characters, returned as one str."""
        at = _Tag(tag)
        count = _count(count)
        flags = self._flags_for(word_order, byte_swap)
        if at.kind != c.AREA_WORDS:
            bits = (ctypes.c_uint8 * count)()
            self._call(c.lib.cnet_read_bits, at.address, bits, count)
            return [bool(b) for b in bits]
        if at.type is None:
            words = (ctypes.c_uint16 * count)()
            self._call(c.lib.cnet_read_words, at.address, words, count)
            return list(words)
        if at.type == c.STR:
            text = ctypes.create_string_buffer(count + 1)
            length = self._call(c.lib.cnet_read_string, at.address, flags, count, text, count + 1)
            return text.raw[:length].decode("latin-1")
        if at.type in _FLOAT_TYPES:
            values = (ctypes.c_double * count)()
            self._call(c.lib.cnet_read_double, at.address, at.type, flags, values, count)
        else:
            values = (ctypes.c_int64 * count)()
            self._call(c.lib.cnet_read_int64, at.address, at.type, flags, values, count)
        return list(values)

    def write(self, tag: str, values: Union[Number, str, Sequence[Number]], word_order: Optional[str] = None,
              byte_swap: Optional[bool] = None) -> None:
        """Writes values (a list, or one value) from tag on: "D10" words
        (0 to 65535), "D10:i16" and other types, "D200:str" one text. Every
        value is checked before anything is sent."""
        at = _Tag(tag)
        flags = self._flags_for(word_order, byte_swap)
        if at.kind != c.AREA_WORDS:
            raise InvalidRequest(c.EINVAL, "%r is a bit: use set()" % tag)
        if at.type == c.STR:
            self._call(c.lib.cnet_write_string, at.address, flags, _text(values, "the text"))
            return
        values = [_number(v) for v in _values(values)]
        count = _count(len(values))
        if at.type is None:
            array = (ctypes.c_uint16 * count)(*[_word(v) for v in values])
            self._call(c.lib.cnet_write_words, at.address, array, count)
        elif at.type in _FLOAT_TYPES:
            name = "f32" if at.type == c.F32 else "f64"
            array = (ctypes.c_double * count)(*[_double(v, name) for v in values])
            self._call(c.lib.cnet_write_double, at.address, at.type, flags, array, count)
        else:
            # Integers go to C as exact int64, never through a double.
            name = at.type_name
            array = (ctypes.c_int64 * count)(*[_integer(v, at.type, name) for v in values])
            self._call(c.lib.cnet_write_int64, at.address, at.type, flags, array, count)

    def set(self, tag: str, value: Union[bool, int]) -> None:
        """Sets (True, 1) or clears (False, 0) one bit: "M37", "T5"."""
        if isinstance(value, float) or value not in (0, 1):  # True and False compare equal to 1 and 0
            raise InvalidRequest(c.EINVAL, "a bit is True or False (1 or 0), not %r" % (value,))
        self._call(c.lib.cnet_set_bit, _Tag(tag).address, int(value))

    # --- the line -----------------------------------------------------------

    def cancel(self) -> None:
        """Stops the call running on this connection (on another thread)
        within about 100 ms: it raises Cancelled. With none running, the next
        call is stopped. Safe from any thread."""
        handle = self._handle
        if handle:
            c.lib.cnet_cancel(handle)

    def stats(self) -> Dict[str, Number]:
        """Counts of what the line saw: frames, timeouts, retries, reconnects,
        response times in seconds (response_min, response_max, response_mean)."""
        s = c.cnet_stats()
        self._call(c.lib.cnet_get_stats, ctypes.byref(s), ctypes.sizeof(s))
        counts = {name: getattr(s, name) for name, _ in c.cnet_stats._fields_}
        counts["response_min"] = counts.pop("response_min_us") / 1e6
        counts["response_max"] = counts.pop("response_max_us") / 1e6
        total = counts.pop("response_total_us") / 1e6
        counts["response_mean"] = total / counts["responses"] if counts["responses"] else 0.0
        return counts

    def add_fault(self, rule: str) -> None:
        """A fault rule for the simulated PLC of open_sim() ("nak:7132", "noreply", "delay:250ms")."""
        self._call(c.lib.cnet_sim_add_fault, _text(rule, "the fault rule"))

    def clear_faults(self) -> None:
        self._call(c.lib.cnet_sim_clear_faults)

    # --- inside ---------------------------------------------------------------

    def _live(self):
        if not self._handle:
            raise InvalidRequest(c.EINVAL, "the connection is closed")
        return self._handle

    def _call(self, function, *arguments):
        with self._lock:
            handle = self._live()
            status = function(handle, *arguments)
            if status < 0:
                raise error_for(status, c.lib.cnet_last_error_message(handle).decode(errors="replace"),
                                c.lib.cnet_nak_code(handle))
            return status

    @staticmethod
    def _layout(word_order, byte_swap):
        if word_order not in _WORD_ORDERS:
            raise InvalidRequest(c.EINVAL, "word_order is 'low-first' or 'high-first', not %r" % (word_order,))
        return _WORD_ORDERS[word_order] | (c.BYTE_SWAP if byte_swap else 0)

    def _flags_for(self, word_order, byte_swap):
        if word_order is None and byte_swap is None:
            return self._flags
        current_order = "high-first" if self._flags & c.HIGH_WORD_FIRST else "low-first"
        return self._layout(word_order or current_order,
                            bool(self._flags & c.BYTE_SWAP) if byte_swap is None else byte_swap)


def _open(opener, *arguments, **settings):
    layout = {k: settings.pop(k) for k in ("word_order", "byte_swap") if k in settings}
    _setting_calls(**settings)  # every setting checked before the link is opened
    Connection._layout(layout.get("word_order", "low-first"), layout.get("byte_swap", False))
    handle = ctypes.c_void_p()
    status = opener(ctypes.byref(handle), *arguments)
    if status < 0:
        raise error_for(status, c.lib.cnet_last_error_message(None).decode(errors="replace"))
    connection = Connection(handle.value, **layout)
    try:
        connection.configure(**settings)
    except BaseException:
        connection.close()
        raise
    return connection


def open_tcp(endpoint: str, station: int = 1, connect_timeout: Number = 2.0, **settings: Any) -> Connection:
    """A TCP serial gateway (or cnet-sim --tcp): "HOST:PORT", "[::1]:4001".
    Settings as Connection.configure() takes them: timeout=1.0, retries=2, ..."""
    return _open(c.lib.cnet_open_tcp, _text(endpoint, "the endpoint"),
                 _milliseconds("connect_timeout", connect_timeout, "connect_timeout"), station=station, **settings)


def open_serial(device: str, baud: int = 9600, parity: str = "N", data_bits: int = 8, stop_bits: int = 1,
                station: int = 1, **settings: Any) -> Connection:
    """A serial port or pseudo-terminal: "/dev/ttyUSB0"; parity "N", "E" or "O"."""
    if parity not in ("N", "E", "O"):
        raise InvalidRequest(c.EINVAL, "parity is 'N', 'E' or 'O', not %r" % (parity,))
    return _open(c.lib.cnet_open_serial, _text(device, "the device"), _whole("baud", baud, "baud"), parity.encode(),
                 _whole("data_bits", data_bits, "data_bits"), _whole("stop_bits", stop_bits, "stop_bits"), station=station, **settings)


def open_sim(station: int = 1, faults: Iterable[str] = (), **settings: Any) -> Connection:
    """A simulated PLC in this process, serving station; faults are rules
    as cnet-sim --fault takes them."""
    connection = _open(c.lib.cnet_open_sim, _whole("station", station, "station"), **settings)
    try:
        for rule in faults:
            connection.add_fault(rule)
    except BaseException:
        connection.close()
        raise
    return connection
