"""Fixtures: cnet-sim processes over TCP loopback and a pseudo-terminal,
and connections to them (or to the simulated PLC in the process).

The environment names what the tests use: CNET_SIM (the cnet-sim program),
CNET_LIBRARY (libcnet), PYTHONPATH (the python/ folder), CNET_PYTHON_DOC (docs/python.md).
"""
import os
import subprocess

import pytest

import cnet

SIM = os.environ.get("CNET_SIM", "cnet-sim")

# Station 1 answers; station 2 refuses everything with 7132; station 3 never answers.
LINE_FAULTS = ["--station", "1,2,3", "--fault", "nak:7132,for=2", "--fault", "noreply,for=3"]


class SimProcess:
    def __init__(self, transport):
        argv = [SIM, "--quiet"] + (["--tcp", "127.0.0.1:0"] if transport == "tcp" else ["--pty"]) + LINE_FAULTS
        self.transport = transport
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("cnet-sim printed no address")

    def connect(self, **settings):
        if self.transport == "tcp":
            return cnet.open_tcp(self.address, **settings)
        return cnet.open_serial(self.address, **settings)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


@pytest.fixture(params=["tcp", "pty"])
def line(request):
    """A cnet-sim process, over TCP or a pseudo-terminal."""
    sim = SimProcess(request.param)
    yield sim
    sim.stop()


@pytest.fixture
def tcp_sim():
    sim = SimProcess("tcp")
    yield sim
    sim.stop()


@pytest.fixture(params=["tcp", "pty", "embedded"])
def plc(request):
    """A connection to station 1 of a cnet-sim process, or to the simulated PLC in the process."""
    if request.param == "embedded":
        with cnet.open_sim() as connection:
            yield connection
        return
    sim = SimProcess(request.param)
    try:
        with sim.connect(station=1) as connection:
            yield connection
    finally:
        sim.stop()


@pytest.fixture
def sim_plc():
    with cnet.open_sim() as connection:
        yield connection
