"""Fixtures: a cnet-gateway process serving Modbus TCP on a free loopback
port, a cnet-sim process over TCP, and mbpoll and pymodbus as clients.

The environment names the programs: CNET_GATEWAY, CNET_SIM, CNET_TOOL, MBPOLL.
"""
import os
import re
import signal
import subprocess
import time

import pytest
from pymodbus.client import ModbusTcpClient

GATEWAY = os.environ.get("CNET_GATEWAY", "cnet-gateway")
SIM = os.environ.get("CNET_SIM", "cnet-sim")
TOOL = os.environ.get("CNET_TOOL", "cnet")
MBPOLL = os.environ.get("MBPOLL", "mbpoll")


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Gateway:
    def __init__(self, folder, map_text, memory=""):
        (folder / "plc.mem").write_text(memory)
        self.map = folder / "map.toml"
        self.map.write_text(map_text)
        self.log = folder / "gateway.log"
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([GATEWAY, str(self.map)], stdout=subprocess.DEVNULL,
                                            stderr=log, stdin=subprocess.DEVNULL)
        self.port = None
        for _ in range(200):
            found = re.search(r"Modbus TCP at [^\n]*:(\d+)", self.log.read_text())
            if found:
                self.port = int(found.group(1))
                break
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        if self.port is None:
            stop(self.process)
            raise RuntimeError("cnet-gateway did not listen: " + self.log.read_text())

    def client(self):
        c = ModbusTcpClient("127.0.0.1", port=self.port, timeout=10)
        assert c.connect()
        return c

    def mbpoll(self, *args):
        """mbpoll's values ({reference: text}) and its standard error, one poll."""
        argv = [MBPOLL, "-m", "tcp", "-p", str(self.port), "-1", "-o", "5"] + list(args[:-1])
        argv += ["127.0.0.1"] + ([args[-1]] if args[-1] is not None else [])
        done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        values = dict(re.findall(r"^\[(\d+)\]:\s*(\S+)", done.stdout, re.M))
        return values, done.stderr + done.stdout

    def wait_served(self, unit, address, count=1, kind="hr"):
        """Waits (up to 20 s) until the first poll has filled the store."""
        c = self.client()
        try:
            read = c.read_holding_registers if kind == "hr" else c.read_input_registers
            for _ in range(400):
                r = read(address, count, slave=unit)
                if not r.isError():
                    return
                time.sleep(0.05)
        finally:
            c.close()
        raise RuntimeError("the tags were never served")

    def reload(self, map_text):
        """The map file rewritten and the gateway told to read it again."""
        self.map.write_text(map_text)
        self.process.send_signal(signal.SIGHUP)

    def stop(self):
        stop(self.process)
        # SIGTERM ends the gateway cleanly: status 0 (a sanitizer's report would change it).
        assert self.process.returncode == 0, self.log.read_text()[-2000:]


@pytest.fixture
def gateway_factory(tmp_path):
    started = []

    def start(map_text, memory=""):
        g = Gateway(tmp_path, map_text, memory)
        started.append(g)
        return g

    yield start
    for g in started:
        g.stop()


class SimProcess:
    def __init__(self, folder, *args):
        argv = [SIM, "--quiet", "--tcp", "127.0.0.1:0", "--clients", "4"] + list(args)
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("cnet-sim printed no address")

    def read(self, *args, station=1):
        """`cnet read` in the PLC: {address: value}."""
        done = subprocess.run([TOOL, "--tcp", self.address, "--station", str(station), "--format", "csv", "read"] +
                              list(args), capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        rows = [line.split(",") for line in done.stdout.strip().splitlines()[1:]]
        return {row[0]: row[-1] for row in rows}

    def stop(self):
        stop(self.process)
        self.process.stdout.close()


@pytest.fixture
def cnet_sim(tmp_path):
    sims = []

    def start(*args):
        s = SimProcess(tmp_path, *args)
        sims.append(s)
        return s

    yield start
    for s in sims:
        s.stop()
