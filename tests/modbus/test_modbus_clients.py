"""The gateway's Modbus TCP server as Modbus clients see it."""
import json
import socket
import struct
import threading
import time

MEMORY = """D10 = 125
D11 = 0x5678 0x1234
D102 = 0x0000 0x4146
D104 = 0x4146 0x0000
M0 = 0x0001
"""

# Station 1 answers; station 3 never does.
LINK_SIM = """[[link]]
name = "plc"
sim = true
sim_memory = "plc.mem"
sim_faults = ["noreply,for=3"]
stations = [1, 3]
timeout = "100ms"
back_off = "200ms"
"""

TAGS = """[[tag]]
name = "setpoint"
address = "D10"
type = "i16"
station = 1
scale = 0.1
writable = true
interval = "100ms"
[[tag]]
name = "limit"
address = "D11"
type = "i32"
station = 1
writable = true
interval = "100ms"
[[tag]]
name = "force"
address = "D102"
type = "f32"
station = 1
modbus = "hr:100"
interval = "100ms"
[[tag]]
name = "force_abcd"
address = "D102"
type = "f32"
station = 1
modbus = "hr:110"
modbus_word_order = "ABCD"
interval = "100ms"
[[tag]]
name = "force_high_first"
address = "D104"
type = "f32"
order = "high-first"
station = 1
modbus = "hr:120"
modbus_word_order = "CDAB"
interval = "100ms"
[[tag]]
name = "force_badc"
address = "D102"
type = "f32"
station = 1
modbus = "ir:130"
modbus_word_order = "BADC"
interval = "100ms"
[[tag]]
name = "running"
address = "M0"
station = 1
interval = "100ms"
[[tag]]
name = "lamp"
address = "M5"
station = 1
writable = true
interval = "100ms"
[[tag]]
name = "silent"
address = "D0"
station = 3
writable = true
interval = "100ms"
"""



def modbus_map(link=LINK_SIM, before=""):
    return before + '[modbus]\nlisten = "127.0.0.1:0"\nwrites = true\n' + link + TAGS


def test_mbpoll_reads_every_kind_and_each_word_order(gateway_factory):
    g = gateway_factory(modbus_map(), MEMORY)
    g.wait_served(1, 0, 3)
    assert g.mbpoll("-a", "1", "-t", "4", "-r", "1", "-c", "3", None)[0] == {"1": "125", "2": "22136", "3": "4660"}
    assert g.mbpoll("-a", "1", "-t", "4:float", "-r", "101", None)[0] == {"101": "12.375"}        # as in the PLC
    assert g.mbpoll("-a", "1", "-t", "4:float", "-B", "-r", "111", None)[0] == {"111": "12.375"}  # ABCD
    assert g.mbpoll("-a", "1", "-t", "4:float", "-r", "121", None)[0] == {"121": "12.375"}        # CDAB
    assert g.mbpoll("-a", "1", "-t", "3:hex", "-r", "131", "-c", "2", None)[0] == {"131": "0x4641", "132": "0x0000"}
    assert g.mbpoll("-a", "1", "-t", "1", "-r", "1", None)[0] == {"1": "1"}
    assert g.mbpoll("-a", "1", "-t", "0", "-r", "1", None)[0] == {"1": "0"}


def test_mbpoll_writes_and_shows_exceptions(gateway_factory):
    g = gateway_factory(modbus_map(), MEMORY)
    g.wait_served(1, 0, 3)
    _, said = g.mbpoll("-a", "1", "-t", "4", "-r", "1", "321")
    assert "Written 1 references" in said
    assert g.mbpoll("-a", "1", "-t", "4", "-r", "1", None)[0] == {"1": "321"}
    _, said = g.mbpoll("-a", "1", "-t", "0", "-r", "1", "1")
    assert "Written 1 references" in said
    assert g.mbpoll("-a", "1", "-t", "0", "-r", "1", None)[0] == {"1": "1"}
    assert "Illegal data address" in g.mbpoll("-a", "1", "-t", "4", "-r", "50", None)[1]
    assert "Illegal data address" in g.mbpoll("-a", "1", "-t", "4", "-r", "101", "7")[1]   # read-only
    assert "Illegal data value" in g.mbpoll("-a", "1", "-t", "4", "-r", "2", "7")[1]       # half an i32
    assert "Target device failed to respond" in g.mbpoll("-a", "3", "-t", "4", "-r", "1", None)[1]
    assert "Gateway path unavailable" in g.mbpoll("-a", "9", "-t", "4", "-r", "1", None)[1]


def test_pymodbus_reads_writes_and_exception_codes(gateway_factory):
    g = gateway_factory(modbus_map(), MEMORY)
    g.wait_served(1, 0, 3)
    c = g.client()
    try:
        assert c.read_holding_registers(0, 3, slave=1).registers == [125, 0x5678, 0x1234]
        words = c.read_holding_registers(110, 2, slave=1).registers
        assert struct.unpack(">f", struct.pack(">HH", *words))[0] == 12.375
        assert c.read_discrete_inputs(0, 1, slave=1).bits[0] is True
        assert not c.write_registers(1, [0x0002, 0x0001], slave=1).isError()
        assert c.read_holding_registers(1, 2, slave=1).registers == [2, 1]
        assert not c.write_coil(0, True, slave=1).isError()
        assert c.read_coils(0, 1, slave=1).bits[0] is True
        cases = [
            (c.read_holding_registers(50, 1, slave=1), 0x02),
            (c.write_register(100, 1, slave=1), 0x02),              # read-only tag
            (c.write_register(2, 1, slave=1), 0x03),                # half a tag
            (c.read_holding_registers(0, 1, slave=3), 0x0B),        # the station never answers
            (c.write_register(0, 1, slave=3), 0x0B),
            (c.read_holding_registers(0, 1, slave=9), 0x0A),
        ]
        for response, code in cases:
            assert response.isError() and response.exception_code == code, (response, code)
    finally:
        c.close()


def test_several_pymodbus_clients_at_once(gateway_factory):
    g = gateway_factory(modbus_map(), MEMORY)
    g.wait_served(1, 0, 3)
    wrong = []

    def client(n):
        c = g.client()
        try:
            for _ in range(50):
                r = c.read_holding_registers(110, 2, slave=1)
                if r.isError() or r.registers != [0x4146, 0]:
                    wrong.append((n, r))
        finally:
            c.close()

    threads = [threading.Thread(target=client, args=(n,)) for n in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


def test_over_tcp_to_cnet_sim_a_write_lands_in_the_plc(gateway_factory, cnet_sim, tmp_path):
    (tmp_path / "sim.mem").write_text(MEMORY)
    sim = cnet_sim("--station", "1,3", "--memory", str(tmp_path / "sim.mem"), "--fault", "noreply,for=3")
    link = '[[link]]\nname = "plc"\ntcp = "%s"\nstations = [1, 3]\ntimeout = "100ms"\nback_off = "200ms"\n' % sim.address
    g = gateway_factory(modbus_map(link, '[gateway]\nwrite_log = "writes.log"\n'), MEMORY)
    g.wait_served(1, 0, 3)
    c = g.client()
    try:
        assert not c.write_registers(1, [0x4321, 0x0008], slave=1).isError()
        assert not c.write_coil(0, True, slave=1).isError()
        assert g.mbpoll("-a", "1", "-t", "4:float", "-B", "-r", "111", None)[0] == {"111": "12.375"}
        assert "Written 1 references" in g.mbpoll("-a", "1", "-t", "4", "-r", "1", "777")[1]
        r = c.write_register(0, 1, slave=3)
        assert r.isError() and r.exception_code == 0x0B
        r = c.write_register(100, 1, slave=1)
        assert r.isError() and r.exception_code == 0x02
    finally:
        c.close()
    assert sim.read("D11:i32")["D11"] == str(0x00084321)
    assert sim.read("D10:i16")["D10"] == "777"
    assert sim.read("M5")["M5"] == "1"
    logged = [json.loads(line) for line in (tmp_path / "writes.log").read_text().splitlines()]
    assert [(w["surface"], w["address"], w["tag"], w.get("words"), w.get("bit"), w["result"]) for w in logged] == [
        ("modbus", "127.0.0.1", "limit", [0x4321, 0x0008], None, "ok"),
        ("modbus", "127.0.0.1", "lamp", None, True, "ok"),
        ("modbus", "127.0.0.1", "setpoint", [777], None, "ok"),
        ("modbus", "127.0.0.1", "silent", [1], None, "unknown"),
        ("modbus", "127.0.0.1", "unit 1 hr:100", None, None, "error"),   # refused: a read-only tag
    ]


def test_a_range_of_1000_registers_is_the_plcs_words(gateway_factory, cnet_sim, tmp_path):
    words = [(i * 7919) % 65536 for i in range(1000)]
    (tmp_path / "sim.mem").write_text("D2000 = " + " ".join(str(w) for w in words) + "\n")
    sim = cnet_sim("--station", "1,3", "--memory", str(tmp_path / "sim.mem"), "--fault", "noreply,for=3")
    link = '[[link]]\nname = "plc"\ntcp = "%s"\nstations = [1, 3]\ntimeout = "100ms"\nback_off = "200ms"\n' % sim.address
    ranges = ('[[modbus.range]]\nunit = 1\nhr = 1000\nplc = "D2000"\ncount = 1000\n'
              '[[modbus.range]]\nunit = 3\nhr = 1000\nplc = "D2000"\ncount = 10\n')
    g = gateway_factory(modbus_map(link).replace("writes = true\n", "writes = true\n" + ranges), MEMORY)
    g.wait_served(1, 0, 3)
    c = g.client()
    try:
        read = []
        for address in range(1000, 2000, 125):
            r = c.read_holding_registers(address, 125, slave=1)
            assert not r.isError(), r
            read += r.registers
        assert read == words
        assert not c.write_registers(1500, [11, 22, 33], slave=1).isError()
        assert c.read_holding_registers(1499, 5, slave=1).registers == [words[499], 11, 22, 33, words[503]]
        r = c.read_holding_registers(1000, 10, slave=3)
        assert r.isError() and r.exception_code == 0x0B
    finally:
        c.close()
    plc = sim.read("D2499", "5")
    assert [int(plc["D%d" % a]) for a in range(2499, 2504)] == [words[499], 11, 22, 33, words[503]]
    assert g.mbpoll("-a", "1", "-t", "4", "-r", "1001", "-c", "3", None)[0] == {
        "1001": str(words[0] if words[0] < 32768 else words[0] - 65536),
        "1002": str(words[1] if words[1] < 32768 else words[1] - 65536),
        "1003": str(words[2] if words[2] < 32768 else words[2] - 65536)}


def closed_by_server(sock):
    """Whether the server closes the connection (waits up to 20 s for it)."""
    sock.settimeout(20)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def test_bounds_half_requests_strangers_and_crowds(gateway_factory):
    g = gateway_factory(modbus_map().replace("writes = true\n", 'writes = true\nrequest_timeout = "200ms"\n'
                                             "max_connections = 2\nmax_queued = 1\n"), MEMORY)
    g.wait_served(1, 0, 3)
    half = socket.create_connection(("127.0.0.1", g.port))
    half.sendall(bytes([0, 1, 0, 0, 0, 6, 1, 3]))                 # the rest never comes
    assert closed_by_server(half)
    stranger = socket.create_connection(("127.0.0.1", g.port))
    stranger.sendall(bytes([0, 1, 0, 7, 0, 6, 1, 3, 0, 0, 0, 1]))  # protocol id 7: not Modbus TCP
    assert closed_by_server(stranger)
    # Pipelined requests beyond what may wait are answered busy, the others in full.
    busy = socket.create_connection(("127.0.0.1", g.port))
    busy.sendall(b"".join(bytes([0, n, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1]) for n in range(1, 5)))
    replies = {}
    busy.settimeout(20)
    data = b""
    while len(replies) < 4:
        data += busy.recv(4096)
        while len(data) >= 6 and len(data) >= 6 + data[5]:
            replies[data[1]] = data[7:6 + data[5]]
            data = data[6 + data[5]:]
    answered = sorted(replies.values())
    assert answered.count(bytes([3, 2, 0, 125])) >= 2 and set(answered) <= {bytes([3, 2, 0, 125]), bytes([0x83, 6])}
    # Two connections at most: a third is closed at once.
    first = g.client()
    crowd = socket.create_connection(("127.0.0.1", g.port))
    assert closed_by_server(crowd)
    first.close()
    busy.close()


def test_clients_outside_allow_are_refused(gateway_factory):
    g = gateway_factory(modbus_map().replace("writes = true\n", 'writes = true\nallow = ["10.0.0.0/8"]\n'), MEMORY)
    sock = socket.create_connection(("127.0.0.1", g.port))
    assert closed_by_server(sock)
    assert "127.0.0.1 is not in [modbus] allow" in g.log.read_text()


class RawClient:
    """Modbus TCP on one socket of its own: it never connects again, so a
    reply on it shows that the connection the server had is still there."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.settimeout(20)
        self.data = b""
        self.transaction = 0

    def send(self, unit, pdu):
        self.transaction += 1
        self.sock.sendall(struct.pack(">HHHB", self.transaction, 0, len(pdu) + 1, unit) + pdu)
        return self.transaction

    def replies(self, count):
        """The next `count` replies: {transaction: PDU}."""
        got = {}
        while len(got) < count:
            while len(self.data) >= 6 and len(self.data) >= 6 + self.data[5]:
                transaction = struct.unpack(">H", self.data[:2])[0]
                got[transaction] = self.data[7:6 + self.data[5]]
                self.data = self.data[6 + self.data[5]:]
            if len(got) < count:
                more = self.sock.recv(4096)
                assert more, "the server closed the connection"
                self.data += more
        return got

    def read(self, address, count=1, unit=1):
        """The registers' words, or the exception code."""
        transaction = self.send(unit, struct.pack(">BHH", 3, address, count))
        pdu = self.replies(1)[transaction]
        return pdu[1] if pdu[0] & 0x80 else list(struct.unpack(">%dH" % count, pdu[2:]))

    def close(self):
        self.sock.close()


def test_a_reload_keeps_the_connection_and_serves_the_new_layout(gateway_factory):
    g = gateway_factory(modbus_map(), MEMORY)
    g.wait_served(1, 0, 3)
    c = RawClient(g.port)
    try:
        assert c.read(110, 2) == [0x4146, 0]
        assert c.read(200) == 0x02
        # The map loses force_abcd (hr:110) and gains a tag at hr:200.
        before, _, after = TAGS.partition('[[tag]]\nname = "force_abcd"')
        after = after[after.index("[[tag]]"):]
        added = '[[tag]]\nname = "added"\naddress = "D10"\ntype = "i16"\nstation = 1\nmodbus = "hr:200"\ninterval = "100ms"\n'
        new_map = modbus_map().replace(TAGS, before + after + added)
        # A write to the silent station and a read behind it, both sent as
        # the reload begins: each is answered once, on this connection.
        write = c.send(3, struct.pack(">BHH", 6, 0, 1))
        read = c.send(1, struct.pack(">BHH", 3, 0, 1))
        g.reload(new_map)
        assert c.replies(2) == {write: bytes([0x86, 0x0B]), read: bytes([3, 2, 0, 125])}
        for _ in range(400):
            if c.read(200) == [125]:
                break
            time.sleep(0.05)
        assert c.read(200) == [125]
        assert c.read(110, 2) == 0x02
        assert c.read(0, 3) == [125, 0x5678, 0x1234]
    finally:
        c.close()
    log = g.log.read_text()
    assert log.count("Modbus TCP at") == 1, log
    assert "the reloaded map is served; 1 connection(s) kept" in log, log
