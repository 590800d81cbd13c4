"""cnet: read and write PLC memory over the Cnet dedicated protocol.

    import cnet
    with cnet.open_tcp("127.0.0.1:4001", station=1) as plc:
        plc.read("D100", 10)          # ten words
        plc.read("D100:f32", 4)       # four floats from D100 to D107
        plc.write("D10", [1, 2])
        plc.set("M37", True)

A thin layer over libcnet (the C API) through ctypes; see docs/python.md.
"""
from . import _library
from .connection import Connection, open_serial, open_sim, open_tcp
from .errors import (BadValue, Cancelled, DriverError, Error, InvalidRequest, LinkError, MalformedReply, NakError,
                     Timeout)

__version__ = _library.lib.cnet_version().decode()

__all__ = ["Connection", "open_serial", "open_sim", "open_tcp", "Error", "InvalidRequest", "DriverError",
           "LinkError", "Timeout", "NakError", "MalformedReply", "BadValue", "Cancelled"]
