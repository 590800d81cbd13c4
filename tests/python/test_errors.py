"""Failures raise one exception class per kind, with the library's message;
a negative reply carries the PLC's code; bad input sends nothing."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import cnet


def test_negative_reply_carries_the_plcs_code(line):
    with line.connect(station=2) as plc:
        with pytest.raises(cnet.NakError) as caught:
            plc.read("D0")
    e = caught.value
    assert (e.code, e.code_number) == ("7132", 0x7132)
    assert e.meaning == "address beyond the area that the device supports"
    assert "negative reply 7132 from station 2" in str(e)
    assert isinstance(e, cnet.Error)


def test_silence_is_a_timeout(line):
    with line.connect(station=3, timeout=0.1, retries=0) as plc:
        start = time.monotonic()
        with pytest.raises(cnet.Timeout, match="no reply from station 3"):
            plc.read("D0")
        assert time.monotonic() - start < 5  # one 100 ms window, not the default second and retries
        plc.station = 1
        assert plc.read("D0") == [0]  # the line still works


def test_a_negative_reply_to_a_write(sim_plc):
    sim_plc.add_fault("nak:1132")
    with pytest.raises(cnet.NakError) as caught:
        sim_plc.set("M1", True)
    assert caught.value.code == "1132"
    with pytest.raises(cnet.NakError):
        sim_plc.write("D1:f32", 1.5)


@pytest.mark.parametrize("call, message", [
    (lambda p: p.read("X100"), "not an address"),
    (lambda p: p.read("D100000"), "not an address"),
    (lambda p: p.read("D100:f33"), "unknown type 'f33' in 'D100:f33': use u16 i16 hex i32 u32 f32 i64 f64 bcd16 "
                                   "bcd32 str"),
    (lambda p: p.read("M37:f32"), "word areas"),
    (lambda p: p.read("D1", 0), "count"),
    (lambda p: p.read("D99999", 2), "run past"),
    (lambda p: p.write("D10", [1, 70000]), "70000 does not fit a 16-bit word"),
    (lambda p: p.write("D10:i16", [-32769]), "does not fit i16"),
    (lambda p: p.write("D10:i32", [1.5]), "whole numbers"),
    (lambda p: p.write("D10", [1 << 64]), "does not fit a 16-bit word"),
    (lambda p: p.write("D10", ["1"]), "not a number"),
    (lambda p: p.write("D10", []), "no value"),
    (lambda p: p.write("D10:str", "Füllstand"), "not ASCII"),
    (lambda p: p.write("D10:str", "a\0b"), "NUL"),
    (lambda p: p.write("M37", 1), "use set()"),
    (lambda p: p.set("M37", 2), "True or False"),
    (lambda p: p.set("D10", 1), "word area"),
    (lambda p: p.read("D10", word_order="middle"), "word_order"),
    (lambda p: p.configure(station=32), "station"),
    (lambda p: p.configure(timeout=0), "time-out"),
])
def test_bad_input_is_refused_and_nothing_is_sent(sim_plc, call, message):
    with pytest.raises(cnet.InvalidRequest, match=message):
        call(sim_plc)
    assert sim_plc.read("D10", 2) == [0, 0]
    assert sim_plc.stats()["frames"] == 1  # the read just above


def test_invalid_request_is_a_value_error(sim_plc):
    with pytest.raises(ValueError):
        sim_plc.read("Q1")


def test_words_that_hold_no_bcd(sim_plc):
    sim_plc.write("D50", [0x0042, 0x12A4])
    with pytest.raises(cnet.BadValue, match="D51 holds invalid-bcd:0x12A4"):
        sim_plc.read("D50:bcd16", 2)


def test_context_manager_closes(sim_plc):
    with cnet.open_sim() as plc:
        plc.write("D1", 5)
    with pytest.raises(cnet.InvalidRequest, match="closed"):
        plc.read("D1")
    plc.close()  # twice is harmless


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_open_failures_say_why():
    endpoint = "127.0.0.1:%d" % closed_port()
    with pytest.raises(cnet.LinkError, match=endpoint):
        cnet.open_tcp(endpoint, connect_timeout=0.5)
    with pytest.raises(cnet.LinkError, match="/nonexistent/tty"):
        cnet.open_serial("/nonexistent/tty")
    with pytest.raises(cnet.InvalidRequest, match="station"):
        cnet.open_sim(station=40)
    with pytest.raises(cnet.InvalidRequest, match="parity"):
        cnet.open_serial("/dev/null", parity="X")
    with pytest.raises(cnet.InvalidRequest, match="fault rule"):
        cnet.open_sim(faults=["explode"])


def test_cancel_from_another_thread(sim_plc):
    sim_plc.add_fault("noreply")
    sim_plc.configure(timeout=5)
    threading.Timer(0.1, sim_plc.cancel).start()
    start = time.monotonic()
    with pytest.raises(cnet.Cancelled):
        sim_plc.read("D1")
    assert time.monotonic() - start < 3  # long before the 5 s time-out (and its retries) ran out
    sim_plc.clear_faults()
    assert sim_plc.read("D1") == [0]


def test_stats_count_frames_and_timeouts(sim_plc):
    sim_plc.read("D0", 20)
    sim_plc.add_fault("noreply,limit=1")
    sim_plc.configure(timeout=0.03)
    sim_plc.read("R0")
    stats = sim_plc.stats()
    assert (stats["frames"], stats["timeouts"], stats["retries"], stats["responses"]) == (4, 1, 1, 3)
    assert 0 <= stats["response_min"] <= stats["response_mean"] <= stats["response_max"]


def run_python(code, env):
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def test_the_library_is_found_by_the_environment_or_beside_the_module():
    library = os.environ["CNET_LIBRARY"]
    env = dict(os.environ)
    env["CNET_LIBRARY"] = "/nonexistent/libcnet.so.1"
    failed = run_python("import cnet", env)
    assert failed.returncode != 0 and "CNET_LIBRARY" in failed.stderr

    # A copy of the package with libcnet (and the driver it loads) inside.
    with tempfile.TemporaryDirectory() as folder:
        package = os.path.join(folder, "cnet")
        shutil.copytree(os.path.dirname(cnet.__file__), package,
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(library, os.path.join(package, "libcnet.so.1"))
        driver = os.path.join(os.path.dirname(library), "libcnetdrv.so.1")
        shutil.copy(driver, os.path.join(package, "libcnetdrv.so.1"))
        del env["CNET_LIBRARY"]
        env["PYTHONPATH"] = folder
        found = run_python("import cnet\nwith cnet.open_sim() as p:\n p.write('D1', 7)\n print(p.read('D1'))\n"
                           "print(cnet._library.lib._name)", env)
        assert found.returncode == 0, found.stderr
        assert found.stdout.splitlines() == ["[7]", os.path.join(package, "libcnet.so.1")]


def test_block_checks_catch_every_damaged_reply_and_can_be_turned_off(sim_plc):
    sim_plc.write("D5", [0xBEEF, 0x1234])
    sim_plc.configure(timeout=0.05)
    sim_plc.add_fault("corrupt,p=0.3,seed=4")
    for _ in range(60):
        try:
            assert sim_plc.read("D5", 2) == [0xBEEF, 0x1234]
        except (cnet.MalformedReply, cnet.Timeout):
            pass  # three damaged replies in a row
    assert sim_plc.stats()["retries"] > 5
    sim_plc.clear_faults()
    sim_plc.configure(block_check=False)
    assert sim_plc.read("D5", 2) == [0xBEEF, 0x1234]
    assert "resyncs" in sim_plc.stats()
