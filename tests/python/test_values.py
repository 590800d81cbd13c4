"""What the module reads is what the PLC holds: words, typed values in every
layout, text and bits, over TCP, a pseudo-terminal and the embedded simulator."""
import pytest

import cnet


def test_words_round_trip(plc):
    plc.write("D10", [1, 2, 0xFFFF])
    assert plc.read("D10", 3) == [1, 2, 0xFFFF]
    plc.write("R7", 0x1234)
    assert plc.read("R7") == [0x1234]


def test_many_words_span_frames(plc):
    words = [(i * 7) & 0xFFFF for i in range(150)]
    plc.write("D1000", words)
    assert plc.read("D1000", 150) == words


@pytest.mark.parametrize("tag, values, words, layout", [
    ("D100:f32", [3.5, -1.25], [0x0000, 0x4060, 0x0000, 0xBFA0], {}),
    ("D100:f32", [3.5], [0x4060, 0x0000], {"word_order": "high-first"}),
    ("D100:f32", [3.5], [0x0000, 0x6040], {"byte_swap": True}),
    ("D100:i16", [-2, 32767], [0xFFFE, 0x7FFF], {}),
    ("D100:i32", [-5], [0xFFFB, 0xFFFF], {}),
    ("D100:u32", [0x12345678], [0x1234, 0x5678], {"word_order": "high-first"}),
    ("D100:i64", [-(1 << 63)], [0, 0, 0, 0x8000], {}),
    ("D100:f64", [1.0], [0, 0, 0, 0x3FF0], {}),
    ("D100:hex", [0xABCD], [0xABCD], {}),
    ("D100:bcd16", [1234], [0x1234], {}),
    ("D100:bcd32", [12345678], [0x5678, 0x1234], {}),
])
def test_typed_values_lie_in_the_words_their_layout_says(plc, tag, values, words, layout):
    plc.write(tag, values, **layout)
    assert plc.read("D100", len(words)) == words
    assert plc.read(tag, len(values), **layout) == values


def test_a_connection_keeps_its_layout(sim_plc):
    sim_plc.configure(word_order="high-first")
    sim_plc.write("D0:i32", [1])
    assert sim_plc.read("D0", 2) == [0, 1]
    assert sim_plc.read("D0:i32") == [1]
    assert sim_plc.read("D0:i32", word_order="low-first") == [0x10000]


def test_text_two_characters_a_word(plc):
    plc.write("D200:str", "PUMP-1")
    assert plc.read("D200", 3) == [0x5550, 0x504D, 0x312D]
    assert plc.read("D200:str", 6) == "PUMP-1"
    assert plc.read("D200:str", 5) == "PUMP-"
    assert plc.read("D200:str", 20) == "PUMP-1"


def test_bits_exactly_as_asked(plc):
    plc.set("M37", True)
    plc.set("T5", 1)
    assert plc.read("M36", 3) == [False, True, False]
    assert plc.read("T4", 3) == [False, True, False]
    plc.set("M37", False)
    assert plc.read("M37") == [False]


def test_stations_have_their_own_memory(line):
    with line.connect(station=1) as one:
        one.write("D5", 42)
        one.station = 3
        assert one.station == 3
        one.station = 1
        assert one.read("D5") == [42]
