"""Every argument is checked before it reaches C, by the C API's own checks
and in its words: nothing is cut to 32 bits on the way in, and a refused
call sends nothing and changes nothing."""
import math

import pytest

import cnet

HUGE = 2 ** 32


@pytest.mark.parametrize("call, message", [
    (lambda p: p.configure(station=HUGE + 5), r"'4294967301' is out of range for the station \(0 to 31\)"),
    (lambda p: setattr(p, "station", -1), r"'-1' is out of range for the station \(0 to 31\)"),
    (lambda p: p.configure(retries=HUGE + 1), r"'4294967297' is out of range for read retries \(0 to 100\)"),
    (lambda p: p.configure(write_retries=101), r"'101' is out of range for write retries \(0 to 100\)"),
    (lambda p: p.configure(reconnect_attempts=-HUGE), r"'-4294967296' is out of range for reconnect attempts"),
    (lambda p: p.configure(timeout=1e300), r"'1e\+300s' is out of range for the response time-out \(1ms to 10m\)"),
    (lambda p: p.configure(timeout=math.inf), r"'inf' is not a duration"),
    (lambda p: p.configure(inter_byte_timeout=math.nan), r"'nan' is not a duration"),
    (lambda p: p.configure(late_limit=HUGE), r"'4294967296s' is out of range for the late limit"),
    (lambda p: p.configure(station=1.0), r"station takes a whole number, not 1.0"),
    # The first setting is good, the second not: neither is set.
    (lambda p: p.configure(station=2, retries=-1), r"'-1' is out of range for read retries"),
    (lambda p: p.read("D0", 10 ** 12), r"'1000000000000' is out of range for the count \(1 to 1600000\)"),
    (lambda p: p.read("D0:str", 10 ** 12), r"out of range for the count"),
    (lambda p: p.read("M0", HUGE + 1), r"out of range for the count"),
    (lambda p: p.read("D0", -HUGE), r"out of range for the count"),
    (lambda p: p.write("D0:i64", 2.0 ** 63), r"9223372036854775808 does not fit i64"),
    (lambda p: p.write("D0:i64", 2 ** 63), r"9223372036854775808 does not fit i64"),
    (lambda p: p.write("D0:i64", 9.25e18), r"does not fit i64 \(-9223372036854775808 to 9223372036854775807\)"),
    (lambda p: p.write("D0:u32", [1, HUGE]), r"4294967296 does not fit u32 \(0 to 4294967295\)"),
    (lambda p: p.write("D0:i32", -2 ** 31 - 1), r"-2147483649 does not fit i32"),
    (lambda p: p.write("D0:u16", -1), r"-1 does not fit u16 \(0 to 65535\)"),
    (lambda p: p.write("D0:bcd16", 10000), r"10000 does not fit bcd16 \(0 to 9999\)"),
    (lambda p: p.write("D0:i16", math.nan), r"i16 takes whole numbers"),
    (lambda p: p.write("D0:f64", 10 ** 400), r"does not fit f64"),
    (lambda p: p.write("D0:f32", 1e39), r"does not fit f32"),
    (lambda p: p.write("D0", 65536), r"65536 does not fit a 16-bit word"),
    (lambda p: p.write("D0", -32769), r"-32769 does not fit a 16-bit word"),
    (lambda p: p.write("D0", 1.5), r"whole numbers"),
    (lambda p: p.set("M0", 1.0), r"True or False"),
])
def test_out_of_range_arguments_are_refused_and_nothing_is_sent(sim_plc, call, message):
    with pytest.raises(cnet.InvalidRequest, match=message):
        call(sim_plc)
    assert sim_plc.stats()["frames"] == 0
    assert sim_plc.station == 1
    assert sim_plc.read("D0", 4) == [0, 0, 0, 0]


@pytest.mark.parametrize("open_call, message", [
    (lambda: cnet.open_sim(station=HUGE + 1), r"'4294967297' is out of range for the station"),
    (lambda: cnet.open_sim(retries=HUGE), r"'4294967296' is out of range for read retries"),
    (lambda: cnet.open_serial("/dev/null", baud=HUGE + 9600), r"'4294976896' is out of range for the baud rate"),
    (lambda: cnet.open_serial("/dev/null", data_bits=HUGE + 8), r"'4294967304' is out of range for data bits \(5 to 8\)"),
    (lambda: cnet.open_tcp("127.0.0.1:9", connect_timeout=1e300), r"'1e\+300s' is out of range for the connect time-out"),
    (lambda: cnet.open_tcp("127.0.0.1:9", station=HUGE), r"'4294967296' is out of range for the station"),
])
def test_an_open_with_a_bad_argument_is_refused_before_the_link_is_opened(open_call, message):
    with pytest.raises(cnet.InvalidRequest, match=message):
        open_call()


@pytest.mark.parametrize("tag, values, words", [
    # Exact int64 at its edges, never through a double.
    ("D0:i64", [2 ** 63 - 1], [0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF]),
    ("D0:i64", [-2 ** 63, 2.0 ** 62], [0, 0, 0, 0x8000, 0, 0, 0, 0x4000]),
    ("D0:i64", [2 ** 62 + 1, 1.0], [1, 0, 0, 0x4000, 1, 0, 0, 0]),
    ("D0:u32", [2 ** 32 - 1], [0xFFFF, 0xFFFF]),
    ("D0:f32", [3.4028234663852886e+38], [0xFFFF, 0x7F7F]),
    # A bare word takes -32768 to 65535, negatives as their two's complement.
    ("D0", [-1, -32768, 65535, 2.0], [0xFFFF, 0x8000, 0xFFFF, 2]),
])
def test_values_at_the_edges_are_written_exactly(sim_plc, tag, values, words):
    sim_plc.write(tag, values)
    assert sim_plc.read("D0", len(words)) == words
