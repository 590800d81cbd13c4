"""libcnet loaded through ctypes, with the prototype of every C function used.

The library is the first of: the file named by the environment variable
CNET_LIBRARY; libcnet.so.1 beside this package (a copy, or the installed
layout's library folder); libcnet.so.1 through the loader's search path.
"""
import ctypes
import os

SONAME = "libcnet.so.1"


class cnet_stats(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint64) for name in (
        "frames", "timeouts", "retries", "late_replies_discarded", "reconnects", "confirm_mismatches",
        "responses", "response_min_us", "response_max_us", "response_total_us", "resyncs")]


def _candidates():
    chosen = os.environ.get("CNET_LIBRARY")
    if chosen:
        return [chosen]
    here = os.path.dirname(os.path.abspath(__file__))
    places = [os.path.join(here, SONAME)]
    try:
        from . import _installed  # written by `cmake --install`: where libcnet went
        places.append(os.path.normpath(os.path.join(here, _installed.LIBRARY_FROM_PACKAGE, SONAME)))
    except ImportError:
        pass
    return [p for p in places if os.path.exists(p)] + [SONAME]


def _load():
    failures = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            failures.append(str(e))
    raise ImportError("cannot load libcnet (" + "; ".join(failures) + "); set CNET_LIBRARY to its path")


def _declare(lib):
    c = ctypes
    ctx = c.c_void_p
    text = c.c_char_p
    size = c.c_size_t
    prototypes = {
        "cnet_open_serial": (c.c_int, [c.POINTER(ctx), text, c.c_int, c.c_char, c.c_int, c.c_int]),
        "cnet_open_tcp": (c.c_int, [c.POINTER(ctx), text, c.c_int]),
        "cnet_open_sim": (c.c_int, [c.POINTER(ctx), c.c_int]),
        "cnet_close": (None, [ctx]),
        "cnet_set_station": (c.c_int, [ctx, c.c_int]),
        "cnet_get_station": (c.c_int, [ctx]),
        "cnet_set_response_timeout": (c.c_int, [ctx, c.c_int]),
        "cnet_set_inter_byte_timeout": (c.c_int, [ctx, c.c_int]),
        "cnet_set_read_retries": (c.c_int, [ctx, c.c_int]),
        "cnet_set_write_retries": (c.c_int, [ctx, c.c_int]),
        "cnet_set_late_limit": (c.c_int, [ctx, c.c_int]),
        "cnet_set_confirm_reads": (c.c_int, [ctx, c.c_int]),
        "cnet_set_block_check": (c.c_int, [ctx, c.c_int]),
        "cnet_set_reconnect_attempts": (c.c_int, [ctx, c.c_int]),
        "cnet_cancel": (None, [ctx]),
        "cnet_get_stats": (c.c_int, [ctx, c.POINTER(cnet_stats), size]),
        "cnet_read_words": (c.c_int, [ctx, text, c.POINTER(c.c_uint16), size]),
        "cnet_write_words": (c.c_int, [ctx, text, c.POINTER(c.c_uint16), size]),
        "cnet_read_bits": (c.c_int, [ctx, text, c.POINTER(c.c_uint8), size]),
        "cnet_set_bit": (c.c_int, [ctx, text, c.c_int]),
        "cnet_read_int64": (c.c_int, [ctx, text, c.c_int, c.c_int, c.POINTER(c.c_int64), size]),
        "cnet_write_int64": (c.c_int, [ctx, text, c.c_int, c.c_int, c.POINTER(c.c_int64), size]),
        "cnet_read_double": (c.c_int, [ctx, text, c.c_int, c.c_int, c.POINTER(c.c_double), size]),
        "cnet_write_double": (c.c_int, [ctx, text, c.c_int, c.c_int, c.POINTER(c.c_double), size]),
        "cnet_read_string": (c.c_int, [ctx, text, c.c_int, size, c.c_char_p, size]),
        "cnet_write_string": (c.c_int, [ctx, text, c.c_int, text]),
        "cnet_sim_add_fault": (c.c_int, [ctx, text]),
        "cnet_sim_clear_faults": (c.c_int, [ctx]),
        "cnet_strerror": (text, [c.c_int]),
        "cnet_last_error_message": (text, [ctx]),
        "cnet_nak_code": (c.c_int, [ctx]),
        "cnet_nak_meaning": (text, [c.c_int]),
        "cnet_type_from_name": (c.c_int, [text]),
        "cnet_type_words": (c.c_int, [c.c_int]),
        "cnet_type_name": (text, [c.c_int]),
        "cnet_address_kind": (c.c_int, [text]),
        "cnet_version": (text, []),
        "cnet_check_setting": (c.c_int, [text, text, c.POINTER(c.c_int64)]),
        "cnet_type_range": (c.c_int, [c.c_int, c.POINTER(c.c_int64), c.POINTER(c.c_int64)]),
    }
    for name, (result, arguments) in prototypes.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


lib = _declare(_load())

# Constants of cnet.h.
OK = 0
EINVAL, ENOMEM, EDRIVER, EREFUSED, ELINK, ETIMEOUT, ENAK, EMALFORMED, EBADVALUE, ESIZE, ECANCELLED, EINTERNAL = \
    range(-1, -13, -1)
U16, I16, HEX, I32, U32, F32, I64, F64, BCD16, BCD32, STR = range(11)


def _type_names():
    names = []
    for number in range(256):
        name = lib.cnet_type_name(number)
        if name is None:
            break
        names.append(name.decode())
    return tuple(names)


# Every type the library knows, by its number: ("u16", "i16", ...).
TYPE_NAMES = _type_names()
HIGH_WORD_FIRST = 0x1
BYTE_SWAP = 0x2
AREA_WORDS, AREA_BITS, AREA_CONTACTS = 1, 2, 3
