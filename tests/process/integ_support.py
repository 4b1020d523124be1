"""Pieces of the integration tests of one router with a scripted peer: network
namespaces joined by a veth pair, sockets opened inside a namespace, the
frames a peer sends, and a recorder of the router's log lines with the time
each one appeared. Python standard library only."""
import argparse
import ctypes
import os
import socket
import struct
import subprocess
import time

CLONE_NEWNET = 0x40000000
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
ALL_ROUTERS = bytes.fromhex("AB0000030000")
ALL_END_NODES = bytes.fromhex("AB0000040000")
ALL_LEVEL2 = bytes.fromhex("09002B020000")
SKIP = 77  # the exit status CTest counts as a skipped test

_libc = ctypes.CDLL(None, use_errno=True)


class Checks:
    """Records checks: each is printed as ok or FAIL; failures keeps the failed ones."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what, detail=""):
        if condition:
            print("ok   %s" % what, flush=True)
        else:
            print("FAIL %s%s" % (what, (": " + str(detail)) if detail else ""), flush=True)
            self.failures.append(what)
        return condition


def program_as_root(needs):
    """The absolute path given as --norvane; None, once "SKIP: <needs> need
    root" is printed, when the test does not run as root."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--norvane", required=True)
    program = os.path.abspath(parser.parse_args().norvane)
    if os.geteuid() != 0:
        print("SKIP: %s need root" % needs)
        return None
    return program


def station(area, node):
    value = area * 1024 + node
    return bytes([0xAA, 0x00, 0x04, 0x00, value & 0xFF, value >> 8])


def frame(destination, source, payload, ethertype=b"\x60\x03"):
    return destination + source + ethertype + bytes([len(payload) & 0xFF, len(payload) >> 8]) + payload


def router_hello(ident, info=2, priority=64, t3=2, listed=()):
    """A router hello from `ident` (6 bytes); `listed` holds (6-byte ID, priority-and-state byte)."""
    rs = b"".join(i + bytes([state]) for i, state in listed)
    return (bytes([0x0B, 2, 0, 0]) + ident + bytes([info, 0xDA, 0x05, priority, 0, t3 & 0xFF, t3 >> 8, 0,
                                                    len(rs) + 8]) + bytes(7) + bytes([len(rs)]) + rs)


def endnode_hello(ident, t3=2, info=3):
    return (bytes([0x0D, 2, 0, 0]) + ident + bytes([info, 0xDA, 0x05, 0]) + bytes(8) + bytes(6)
            + bytes([t3 & 0xFF, t3 >> 8, 0, 0]))


def cut(frame):
    """The frame cut to its header and message: tshark counts fill as message bytes."""
    if len(frame) < 16:
        return frame
    return frame[:16 + (frame[14] | (frame[15] << 8))]


def write_pcap(path, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i, frame in enumerate(frames):
            f.write(struct.pack("<IIII", 1700000000 + i, 0, len(frame), len(frame)))
            f.write(frame)


def tshark_problems(frames, workdir):
    """Decodes the frames; returns a list of texts describing what did not decode cleanly."""
    path = os.path.join(workdir, "hellos.pcap")
    write_pcap(path, frames)
    run = subprocess.run(["tshark", "-r", path, "-V", "-O", "dec_dna"], capture_output=True, text=True,
                         timeout=120)
    if run.returncode != 0:
        return [f"tshark failed: {run.stderr.strip()}"]
    decoded = ["Frame " + part for part in run.stdout.split("\nFrame ") if part.strip()]
    decoded[0] = decoded[0][len("Frame "):]
    problems = []
    if len(decoded) != len(frames):
        problems.append(f"tshark decoded {len(decoded)} of {len(frames)} frames")
    for frame, text in zip(frames, decoded):
        message = frame[16:]
        area_node = message[8] | (message[9] << 8)
        expected = [
            "DEC DNA Routing Protocol",
            "Routing control message: Ethernet router hello message (0x5)",
            "Routing Layer Version: 2.0.0",
            f"Transmitting system ID: DecLocal_00:{message[8]:02x}:{message[9]:02x} "
            f"(aa:00:04:00:{message[8]:02x}:{message[9]:02x}) ({area_node >> 10}.{area_node & 1023})",
            "Block size: 1498",
            "Hello timer(seconds): 15",
            "List of router states",
        ]
        number = text.split(":", 1)[0]
        for line in expected:
            if line not in text:
                problems.append(f"{number}: no {line!r} in\n{text}")
        entries = message[26] // 7
        if text.count("Router ID: ") != entries:
            problems.append(f"{number}: {text.count('Router ID: ')} router IDs decoded, {entries} sent")
        for word in ("Malformed", "Exception", "Expert Info"):
            if word in text:
                problems.append(f"{number}: tshark reports {word!r}:\n{text}")
    return problems


class Namespaces:
    """Two network namespaces joined by a veth pair, removed by close() whatever happened."""

    def __init__(self, tag):
        self.router_ns, self.peer_ns = f"nvi-r-{tag}", f"nvi-p-{tag}"
        self.router_dev, self.peer_dev = f"nvir{tag}"[:15], f"nvip{tag}"[:15]
        self.made = []

    def _ip(self, *args):
        subprocess.run(["ip"] + list(args), check=True, capture_output=True, timeout=10)

    def create(self):
        for ns in (self.router_ns, self.peer_ns):
            self._ip("netns", "add", ns)
            self.made.append(ns)
        self._ip("link", "add", self.router_dev, "type", "veth", "peer", "name", self.peer_dev)
        self._ip("link", "set", self.router_dev, "netns", self.router_ns)
        self._ip("link", "set", self.peer_dev, "netns", self.peer_ns)
        for ns, dev in ((self.router_ns, self.router_dev), (self.peer_ns, self.peer_dev)):
            self._ip("-n", ns, "link", "set", dev, "up")
            self._ip("-n", ns, "link", "set", "lo", "up")

    def close(self):
        for ns in self.made:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=10)
        self.made = []


def socket_in(namespace, make):
    """Calls make() with this thread switched into the named network namespace; the socket it
    returns stays in that namespace after the thread has switched back."""
    own = os.open("/proc/self/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
    try:
        if _libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns into " + namespace)
        try:
            return make()
        finally:
            if _libc.setns(own, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(own)
        os.close(target)


def raw_socket(device):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((device, 0))
    s.setblocking(False)
    return s


class LogWatch:
    """Reads the router's log file as it grows; remembers when each complete line first appeared."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.lines = []  # (monotonic time, line without its time stamp)

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        data = self.partial + data
        *complete, self.partial = data.split(b"\n")
        now = time.monotonic()
        for line in complete:
            text = line.decode("latin-1")
            # "YYYY-MM-DD HH:MM:SS " in front of every line.
            if len(text) >= 20 and text[4] == "-" and text[13] == ":":
                text = text[20:]
            self.lines.append((now, text))

    def first(self, text, since=0.0):
        """Time of the first line at or after `since` that starts with text, or None."""
        for t, line in self.lines:
            if t >= since and line.startswith(text):
                return t
        return None

    def all_text(self):
        return "\n".join(line for _, line in self.lines)


class Namespace:
    """One network namespace with its loopback up, removed by close() whatever happened."""

    def __init__(self, name):
        self.name = name
        self.made = False

    def create(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True, capture_output=True, timeout=10)
        self.made = True
        subprocess.run(["ip", "-n", self.name, "link", "set", "lo", "up"], check=True, capture_output=True,
                       timeout=10)

    def close(self):
        if self.made:
            subprocess.run(["ip", "netns", "del", self.name], capture_output=True, timeout=10)
            self.made = False


def udp(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(address)
    s.setblocking(False)
    return s


def dns_question(name, qtype=1, qclass=1):
    labels = b"".join(bytes([len(part)]) + part.encode() for part in name.split("."))
    return labels + b"\0" + struct.pack(">HH", qtype, qclass)


def dns_answer(ident, asked, *addresses):
    """A response with identifier `ident` (sent least significant byte first, as the query's),
    the question bytes `asked` and one A record for each address, in order."""
    header = struct.pack("<H", ident) + bytes([0x81, 0x80]) + struct.pack(">HHHH", 1, len(addresses), 0, 0)
    records = b"".join(bytes([0xC0, 0x0C]) + struct.pack(">HHIH", 1, 1, 3600, 4) + socket.inet_aton(a)
                       for a in addresses)
    return header + asked + records
