"""A scripted DECnet segment behind a bridge circuit, for storm and soak runs.

One UDP socket plays the bridge peer: the well-behaved neighbours (a router and
an end node) speak through it, and so does the flood, since a bridge takes
datagrams only from its configured peer. Frames are built here from the wire
formats, independently of the router's own builders.
"""
import os
import random
import re
import signal
import socket
import struct
import subprocess
import tempfile
import time

OWN = (1, 11)


def node_mac(area, node):
    return bytes([0xAA, 0x00, 0x04, 0x00]) + struct.pack("<H", (area * 1024 + node) & 0xFFFF)


ALL_ROUTERS = bytes([0xAB, 0, 0, 3, 0, 0])
ALL_L2 = bytes([0x09, 0, 0x2B, 2, 0, 0])
ALL_END_NODES = bytes([0xAB, 0, 0, 4, 0, 0])


def frame(dst, src, payload, length=None):
    n = len(payload) if length is None else length
    return dst + src + b"\x60\x03" + struct.pack("<H", n & 0xFFFF) + payload


def router_hello(area, node, node_type, priority, t3, rs_list):
    rs = b"".join(node_mac(a, n) + bytes([ps]) for a, n, ps in rs_list)
    return (bytes([0x0B, 2, 0, 0]) + node_mac(area, node) + bytes([node_type])
            + struct.pack("<H", 1498) + bytes([priority, 0]) + struct.pack("<H", t3)
            + bytes([0, len(rs) + 8]) + bytes(7) + bytes([len(rs)]) + rs)


def endnode_hello(area, node, t3):
    return (bytes([0x0D, 2, 0, 0]) + node_mac(area, node) + bytes([3]) + bytes(17)
            + struct.pack("<H", t3) + bytes([0, 0]))


def checksum(words_bytes):
    s = 1
    for i in range(0, len(words_bytes) - 1, 2):
        s += words_bytes[i] | (words_bytes[i + 1] << 8)
        if s > 0xFFFF:
            s = (s - 0x10000) + 1
    return s


def routing_message(flags, area, node, start, entries):
    body = struct.pack("<HH", len(entries), start) + b"".join(struct.pack("<H", e) for e in entries)
    return (bytes([flags]) + struct.pack("<H", (area * 1024 + node) & 0xFFFF) + b"\x00" + body
            + struct.pack("<H", checksum(body)))


def entry(hops, cost):
    return hops * 1024 + cost


UNREACHABLE = 0x7FFF


def short_data(flags, dst, src, visits, data):
    return (bytes([flags]) + struct.pack("<HH", (dst[0] * 1024 + dst[1]) & 0xFFFF, (src[0] * 1024 + src[1]) & 0xFFFF)
            + bytes([visits]) + data)


def long_data(flags, dst, src, visits, data):
    return (bytes([flags, 0, 0]) + node_mac(*dst) + bytes([0, 0]) + node_mac(*src)
            + bytes([0, visits, 0, 0]) + data)


def parse_routing(payload):
    """(flags, source16, [(start, [entries])]) of a routing message, or None."""
    if len(payload) < 6:
        return None
    pos, segs = 4, []
    while pos < len(payload) - 2:
        if len(payload) - pos - 2 < 4:
            return None
        count, start = struct.unpack_from("<HH", payload, pos)
        size = 2 * count + 4
        if len(payload) - pos - 2 < size:
            return None
        segs.append((start, list(struct.unpack_from("<%dH" % count, payload, pos + 4))))
        pos += size
    if pos != len(payload) - 2:
        return None
    return payload[0], struct.unpack_from("<H", payload, 1)[0], segs


def checksum_right(message):
    return checksum(message[4:len(message) - 2]) == struct.unpack_from("<H", message, len(message) - 2)[0]


class RouterRun:
    """What the tests read of a running norvane: its log file (log_path), its
    standard error (err_path) and its process (proc) with its /proc figures."""

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")

    def status(self, key):
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    if line.startswith(key + ":"):
                        return int(line.split()[1])
        except OSError:
            pass
        return -1

    def alive(self):
        return self.proc.poll() is None


class Segment(RouterRun):
    """The scripted side of the bridge: a peer socket, the router's process
    and its log."""

    def __init__(self, norvane, env=None, cost=5):
        self.dir = tempfile.mkdtemp(prefix="norvane-storm-")
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.setblocking(False)
        self.peer_port = self.sock.getsockname()[1]
        # The router's port, picked by the kernel and released again: safe when
        # run through own_network.sh, on a loopback of the test's own.
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        self.local_port = probe.getsockname()[1]
        probe.close()
        self.cost = cost
        with open(os.path.join(self.dir, "norvane.ini"), "w") as f:
            f.write("[node]\naddress=%d.%d\nlevel=2\npriority=64\n" % OWN)
            f.write("[bridge]\naddress=127.0.0.1:%d\nport=%d\ncost=%d\n" % (self.peer_port, self.local_port, cost))
        self.log_path = os.path.join(self.dir, "norvane.log")
        self.err_path = os.path.join(self.dir, "stderr.txt")
        # Run as the service manager runs it: then a stop request (SIGTERM)
        # shuts the router down in order and the leak check runs at its exit.
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(os.path.join(self.dir, "notify"))
        full_env = dict(os.environ)
        full_env.update(env or {})
        full_env.update(NOTIFY_SOCKET=os.path.join(self.dir, "notify"), NORVANE_SERVICE="1",
                        NORVANE_LOG_FILE=self.log_path, NORVANE_SYSLOG_SOCKET=os.path.join(self.dir, "no-syslog"))
        self.proc = subprocess.Popen([norvane], cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=open(self.err_path, "wb"), stdin=subprocess.DEVNULL, env=full_env)
        self.target = ("127.0.0.1", self.local_port)
        self.sent = 0

    def send(self, data):
        try:
            self.sock.sendto(data, self.target)
            self.sent += 1
        except OSError:
            pass

    def receive(self):
        """Every frame the router has sent since the last call."""
        out = []
        while True:
            try:
                data, _ = self.sock.recvfrom(65536)
            except BlockingIOError:
                return out
            out.append(data)

    def stop(self, timeout=30):
        """The service stop request: the router shuts down and exits."""
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
        self.sock.close()
        self.notify.close()
        return self.proc.returncode

    def verdict(self, code, failures):
        """The test's exit status once the router was stopped with exit status
        code: 0 after "PASS", else 1 after each failure and the log's tail.
        A bad exit status is a failure of its own only when nothing else failed."""
        if code != 0 and not failures:
            failures.append("exit status %s after the stop request" % code)
        for f in failures:
            print("FAIL:", f)
        if failures:
            print(self.log()[-2000:])
            return 1
        print("PASS")
        return 0


SANITIZER_MARKS = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                             r"SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer")


def sanitizer_reports(text):
    return [line for line in text.splitlines() if SANITIZER_MARKS.search(line)]


def is_sanitized(binary):
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


def find_binary(given):
    """The sanitizer build when there is one: NORVANE_SANITIZED, or the
    build-sanitize folder beside the given build, else the given program."""
    env = os.environ.get("NORVANE_SANITIZED")
    if env:
        return env
    root = os.path.dirname(os.path.dirname(os.path.abspath(given)))
    for name in ("build-sanitize", "build-asan"):
        candidate = os.path.join(root, name, "norvane")
        if os.path.exists(candidate):
            return candidate
    return given


# ASan keeps freed memory in quarantine (256 MB by default), which would hide
# whether the heap stays flat; a small quarantine keeps the figures meaningful.
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:quarantine_size_mb=1:thread_local_quarantine_size_kb=64:malloc_context_size=10",
    "UBSAN_OPTIONS": "print_stacktrace=1",
}


def dispatch_view(payload):
    """The routing-layer message as the dispatcher sees it after one padding
    byte's skip, and the number of bytes skipped; None when nothing is left."""
    if not payload:
        return None, 0
    skip = payload[0] & 0x7F if payload[0] & 0x80 else 0
    if skip >= len(payload):
        return None, 0
    return payload[skip:], skip


class Flood:
    """Random and mutated frames, none of which may legitimately change what
    the router knows of the real neighbours: the protocol lets anyone on the
    segment speak for any station, so the flood leaves the neighbours' names,
    their priority rank and the routes under watch alone."""

    def __init__(self, seed, protected_nodes, watched_ids, protected_priority):
        self.rng = random.Random(seed)
        self.protected = set(protected_nodes)
        self.watched = watched_ids  # {flags value: set of ids} strangers may not offer
        self.max_priority = protected_priority - 1
        self.templates = self._templates()

    def _stranger(self):
        r = self.rng
        while True:
            node = r.randrange(1, 1024)
            area = 1 if r.random() < 0.8 else r.randrange(0, 64)
            if (area, node) not in self.protected:
                return area, node

    def _templates(self):
        r = self.rng
        s = self._stranger
        data = b"storm-data" * 3
        return [
            lambda: router_hello(*s(), r.choice([1, 2, 3, 0]), r.randrange(0, self.max_priority + 1),
                                 r.choice([0, 1, 15, 65535]),
                                 [(OWN[0], OWN[1], 0x80)] if r.random() < 0.5 else []),
            lambda: endnode_hello(*s(), r.choice([0, 1, 10, 600])),
            lambda: router_hello(OWN[0], OWN[1], 1, 64, 15, [(OWN[0], OWN[1], 0xC0)]),
            lambda: endnode_hello(OWN[0], OWN[1], 15),
            lambda: routing_message(7, *s(), r.choice([0, 32, 992, 1000, 65504]),
                                    [r.randrange(0, 65536) for _ in range(r.choice([0, 1, 32, 40]))]),
            lambda: routing_message(9, *s(), r.choice([0, 1, 60, 65535]),
                                    [r.randrange(0, 65536) for _ in range(r.choice([0, 1, 63, 70]))]),
            lambda: short_data(r.choice([2, 0x0A, 0x12, 0x1A]), s(), s(), r.randrange(0, 64), data),
            lambda: long_data(r.choice([6, 0x0E, 0x16, 0x26]), s(), s(), r.randrange(0, 256), data),
            lambda: bytes([r.randrange(0, 256)]) + bytes(r.randrange(0, 256) for _ in range(r.randrange(0, 40))),
        ]

    def _mutate(self, b):
        r = self.rng
        b = bytearray(b)
        for _ in range(r.choice([0, 1, 1, 2, 4])):
            if not b:
                break
            op = r.randrange(4)
            i = r.randrange(len(b))
            if op == 0:
                b[i] ^= 1 << r.randrange(8)
            elif op == 1:
                b[i] = r.randrange(256)
            elif op == 2:
                del b[i:]
            else:
                b[i:i] = bytes(r.randrange(256) for _ in range(r.randrange(1, 8)))
        return bytes(b)

    def _defuse(self, payload):
        view, skip = dispatch_view(payload)
        if view is None:
            return payload
        b = bytearray(payload)
        f = view[0]
        kind = (f >> 1) & 7 if f & 1 else None
        if kind in (5, 6) and len(view) >= 10:
            n16 = view[8] | (view[9] << 8)
            if (n16 >> 10, n16 & 1023) in self.protected:
                b[skip + 8] ^= 0x01  # speak as another station
            if kind == 5 and len(view) > 13 and view[13] > self.max_priority:
                b[skip + 13] = self.max_priority
        if kind in (3, 4) and len(view) >= 3:
            src = view[1] | (view[2] << 8)
            if (src >> 10, src & 1023) in self.protected:
                b[skip + 1] ^= 0x01
            message = bytes(b[skip:])
            parsed = parse_routing(message)
            if parsed and checksum_right(message):
                watched = self.watched.get(f & 0x0F, set())
                pos = skip + 4
                for start, entries in parsed[2]:
                    for i in range(len(entries)):
                        if (start + i) in watched:
                            struct.pack_into("<H", b, pos + 4 + 2 * i, UNREACHABLE)
                    pos += 4 + 2 * len(entries)
                struct.pack_into("<H", b, len(b) - 2, checksum(bytes(b[skip + 4:len(b) - 2])))
        return bytes(b)

    def next(self):
        r = self.rng
        if r.random() < 0.05:  # pure noise of any length, also past the 1518 limit
            return bytes(r.randrange(256) for _ in range(r.choice([0, 5, 15, 16, 17, 60, 1518, 1519, 1600])))
        payload = self._defuse(self._mutate(r.choice(self.templates)()))
        dst = r.choice([node_mac(*OWN), ALL_ROUTERS, ALL_L2, ALL_END_NODES, node_mac(1, 99)])
        src = node_mac(*self._stranger()) if r.random() < 0.9 else bytes(r.randrange(256) for _ in range(6))
        length = None
        roll = r.random()
        if roll < 0.05:
            length = len(payload) + r.randrange(1, 300)  # longer than what follows
        elif roll < 0.10:
            length = r.randrange(0, max(1, len(payload)))  # shorter: the rest is fill
        f = frame(dst, src, payload, length)
        if r.random() < 0.03:
            f = f[:12] + bytes([r.randrange(256), r.randrange(256)]) + f[14:]  # another type
        if r.random() < 0.05:
            f += bytes(r.randrange(0, 200))  # Ethernet fill
        return f[:1600]
