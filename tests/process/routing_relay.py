"""Shared pieces of the routing process tests: norvane programs on loopback
bridges whose every datagram passes through a relay in the test, which reads
the routing messages the programs send. Python standard library only."""

import argparse
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

UNREACHABLE = (31, 1023)


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--norvane", required=True)
    return p.parse_args()


# Every port handed out, to a relay socket or to a program: a program binds
# its port only when it starts, and the kernel may give that port to another
# socket of this test meanwhile.
_taken = set()


def _bound_socket():
    """A UDP socket on loopback, on a port not handed out before."""
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        if port not in _taken:
            _taken.add(port)
            return s
        s.close()


def free_port():
    with _bound_socket() as s:
        return s.getsockname()[1]


def checksum(payload):
    """End-around-carry sum from 1 over the words between header and checksum."""
    total = 1
    for i in range(4, len(payload) - 2, 2):
        total += payload[i] | (payload[i + 1] << 8)
        if total > 0xFFFF:
            total = (total & 0xFFFF) + 1
    return total


def address_text(word):
    return "%d.%d" % (word >> 10, word & 1023)


class RoutingMessage:
    def __init__(self, level, source, segments, checksum_ok, payload):
        self.level = level  # 1 or 2
        self.source = source  # "area.node"
        self.segments = segments  # [(start id, [entries])]
        self.checksum_ok = checksum_ok
        self.payload = payload


def decode_frame(frame):
    """A routing message, the string "hello", or None for anything else."""
    if len(frame) < 16 or frame[12:14] != b"\x60\x03":
        return None
    length = frame[14] | (frame[15] << 8)
    payload = frame[16:16 + length]
    if len(payload) != length or length == 0:
        return None
    if payload[0] & 0x80:
        payload = payload[payload[0] & 0x7F:]
        if not payload:
            return None
    kind = payload[0] & 0x0F
    if kind == 0x0B:
        return "hello"
    if kind not in (0x07, 0x09) or len(payload) < 6:
        return None
    segments = []
    pos = 4
    while pos < len(payload) - 2:
        if len(payload) - 2 - pos < 4:
            break
        count = payload[pos] | (payload[pos + 1] << 8)
        start = payload[pos + 2] | (payload[pos + 3] << 8)
        if pos + 4 + 2 * count > len(payload) - 2:
            break
        entries = [payload[pos + 4 + 2 * i] | (payload[pos + 5 + 2 * i] << 8) for i in range(count)]
        segments.append((start, entries))
        pos += 4 + 2 * count
    received = payload[-2] | (payload[-1] << 8)
    ok = pos == len(payload) - 2 and received == checksum(payload)
    source = address_text(payload[1] | (payload[2] << 8))
    return RoutingMessage(1 if kind == 0x07 else 2, source, segments, ok, bytes(payload))


class Link:
    """Two relay sockets standing between two bridge circuits."""

    def __init__(self, name):
        self.name = name
        self.sockets = []
        for _ in range(2):
            s = _bound_socket()
            s.setblocking(False)
            self.sockets.append(s)
        self.ports = [s.getsockname()[1] for s in self.sockets]
        self.program_ports = [free_port(), free_port()]

    def bridge_section(self, side, cost):
        """The [bridge] section of the program on that side (0 or 1)."""
        return "[bridge]\naddress=127.0.0.1:%d\nport=%d\ncost=%d\n" % (
            self.ports[side], self.program_ports[side], cost)


class Network:
    def __init__(self, norvane):
        self.norvane = os.path.abspath(norvane)
        self.dir = tempfile.mkdtemp(prefix="norvane-routing-")
        self.links = []
        self.programs = {}
        self.selector = selectors.DefaultSelector()
        # (link name, source) -> {(level, id): (hops, cost)}
        self.tables = {}
        self.messages = []
        self.hellos = 0
        self.bad = []

    def link(self, name):
        link = Link(name)
        for side, s in enumerate(link.sockets):
            self.selector.register(s, selectors.EVENT_READ, (link, side))
        self.links.append(link)
        return link

    def start(self, name, address, level, bridges):
        home = os.path.join(self.dir, name)
        os.mkdir(home)
        with open(os.path.join(home, "norvane.ini"), "w") as f:
            f.write("[node]\naddress=%s\nlevel=%d\n\n" % (address, level))
            f.write("\n".join(bridges))
        log = open(os.path.join(home, "log.txt"), "w")
        self.programs[name] = (subprocess.Popen([self.norvane], cwd=home, stdout=log,
                                                stderr=subprocess.STDOUT), log, home)

    def log_of(self, name):
        with open(os.path.join(self.programs[name][2], "log.txt")) as f:
            return f.read()

    def running(self, name):
        return self.programs[name][0].poll() is None

    def stop(self, name):
        proc = self.programs[name][0]
        if proc.poll() is None:
            proc.kill()
            proc.wait(10)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.selector.select(min(left, 0.5)):
                link, side = key.data
                while True:
                    try:
                        frame, _ = link.sockets[side].recvfrom(2048)
                    except (BlockingIOError, ConnectionRefusedError):
                        break
                    self.observe(link, frame)
                    # Passed on from the other relay socket, the far program's configured peer.
                    link.sockets[1 - side].sendto(frame, ("127.0.0.1", link.program_ports[1 - side]))

    def observe(self, link, frame):
        m = decode_frame(frame)
        if m is None:
            return
        if m == "hello":
            self.hellos += 1
            return
        self.messages.append((link.name, m))
        if not m.checksum_ok:
            self.bad.append((link.name, m.source, m.payload.hex()))
        table = self.tables.setdefault((link.name, m.source), {})
        for start, entries in m.segments:
            for i, e in enumerate(entries):
                table[(m.level, start + i)] = (e >> 10, e & 1023)

    def advertised(self, link, source, level, ident):
        return self.tables.get((link, source), {}).get((level, ident))

    def wait_for(self, expectations, seconds):
        """Pumps until every (link, source, level, id, value) holds; returns the ones that do not."""
        end = time.monotonic() + seconds
        while True:
            missing = [e for e in expectations if self.advertised(*e[:4]) != e[4]]
            if not missing or time.monotonic() >= end:
                return missing
            self.pump(1)

    def require_hellos(self, seconds):
        """Fails the test when the programs exchange no router hellos at all."""
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.hellos == 0:
            if not all(self.running(n) for n in self.programs):
                break
            self.pump(1)
        if self.hellos == 0:
            dead = [n for n in self.programs if not self.running(n)]
            first = sorted(self.programs)[0]
            print("FAIL: the norvane programs exchange no router hellos over bridges; "
                  "ended early: %s; log of %s:\n%s" % (dead or "none", first, self.log_of(first)))
            self.close()
            sys.exit(1)

    def close(self):
        for name in list(self.programs):
            proc, log, _ = self.programs[name]
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
            log.close()
        for link in self.links:
            for s in link.sockets:
                s.close()
        if os.environ.get("NORVANE_KEEP_LOGS"):
            print("logs kept in", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def report_failure(self, what, missing):
        print("FAIL:", what)
        for e in missing:
            print("  %s from %s level %d id %d: expected %s, saw %s"
                  % (e[0], e[1], e[2], e[3], e[4], self.advertised(*e[:4])))
        for name in sorted(self.programs):
            print("---- log of", name)
            print(self.log_of(name))


def check_checksums(net):
    """Every routing message seen must carry the checksum computed here."""
    if not net.messages:
        print("FAIL: no routing message seen")
        return False
    if net.bad:
        print("FAIL: %d routing messages with a wrong checksum or layout, first: %s"
              % (len(net.bad), net.bad[0]))
        return False
    print("checked the checksum of %d routing messages" % len(net.messages))
    return True
