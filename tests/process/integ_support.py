"""Pieces of the integration tests of one router with a scripted peer: network
namespaces joined by a veth pair, sockets opened inside a namespace, the
frames a peer sends, and a recorder of the router's log lines with the time
each one appeared. Python standard library only."""
import argparse
import contextlib
import ctypes
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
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

    def status(self, passed):
        """The exit status: 1 when a check failed, else 0 once `passed` is printed."""
        if self.failures:
            return 1
        print(passed)
        return 0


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


def run_as_root(main, needs, tools=("ip",)):
    """main(program), program the absolute path given as --norvane; SKIP when the test does not run as
    root, 1 when a tool is missing: the tools are no reason to skip, tools/setup.sh --test installs them."""
    program = program_as_root(needs)
    if program is None:
        return SKIP
    for tool in tools:
        if shutil.which(tool) is None:
            print("FAIL: %s is needed (tools/setup.sh --test installs it)" % tool)
            return 1
    return main(program)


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


class TwoCircuitPeer:
    """A scripted peer on the far end of the veth (the raw socket `ethernet`) and on a bridge (the UDP
    socket `bridge`, which sends to the router's bridge port): frames repeated every second while the
    test pumps, and every frame the router sends handed to heard()."""

    def __init__(self, ethernet, bridge, router_port, router_id):
        self.sockets = {"eth": ethernet, "bridge": bridge}
        self.router_port, self.router_id = router_port, router_id
        self.periodic = {}  # name -> [circuit, frame bytes, next due]

    def send(self, circuit, data):
        if circuit == "eth":
            self.sockets["eth"].send(data)
        else:
            self.sockets["bridge"].sendto(data, ("127.0.0.1", self.router_port))

    def every_second(self, name, circuit, data):
        self.periodic[name] = [circuit, data, 0.0]

    def heard(self, circuit, data):
        """A frame the router sent on the circuit."""

    def pump(self, log, seconds):
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            for entry in self.periodic.values():
                if now >= entry[2]:
                    self.send(entry[0], entry[1])
                    entry[2] = now + 1.0
            log.poll()
            ready = ready_until(end, self.sockets.values())
            if ready is None:
                return
            for circuit, s in self.sockets.items():
                if s not in ready:
                    continue
                data, address = s.recvfrom(4096)
                if circuit == "eth":
                    if address[2] != PACKET_OUTGOING and data[6:12] == self.router_id:  # not the peer's own copy
                        self.heard(circuit, data)
                elif address[1] == self.router_port:
                    self.heard(circuit, data)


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

    @property
    def router_ns(self):
        return self.name

    def close(self):
        if self.made:
            subprocess.run(["ip", "netns", "del", self.name], capture_output=True, timeout=10)
            self.made = False


def udp(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(address)
    s.setblocking(False)
    return s


class DnsPlay:
    """A test's sockets in the router's namespace: sockets["server"] plays its DNS server, the others the
    bridge peer's addresses. pump() keeps the router's queries, (identifier, question bytes, router's
    address) in arrival order, and the datagrams it sends to each other socket, by name."""

    def __init__(self, log, sockets):
        self.log, self.sockets = log, sockets
        self.queries = []
        self.received = {name: [] for name in sockets if name != "server"}

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            self.log.poll()
            ready = ready_until(end, self.sockets.values())
            if ready is None:
                return
            for name, s in self.sockets.items():
                if s not in ready:
                    continue
                data, sender = s.recvfrom(4096)
                if name != "server":
                    self.received[name].append(data)
                elif len(data) > 12:
                    self.queries.append((data[0] | data[1] << 8, data[12:], sender))

    def wait(self, condition, seconds):
        return wait_until(self.pump, condition, seconds)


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


def ready_until(end, sockets):
    """The sockets ready to read within 0.05 s (perhaps none); None once the monotonic time `end` has come."""
    left = end - time.monotonic()
    if left <= 0:
        return None
    return select.select(list(sockets), [], [], min(left, 0.05))[0]


def wait_until(pump, condition, seconds):
    """Calls pump(0.05) until condition() holds or the time is up; condition() at the end."""
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        pump(0.05)
    return condition()


def wait_line(peer, log, text, seconds, since=0.0):
    """Pumps the peer until the log has a line starting with text at or after since: its time, or None."""
    wait_until(lambda step: peer.pump(log, step), lambda: log.first(text, since) is not None, seconds)
    return log.first(text, since)


class RouterRun:
    """One router under `ip netns exec` in the router namespace, its work directory, the sockets the
    test keeps, and its log as a LogWatch; router_run() makes it and ends it."""

    def __init__(self, program, workdir, ns):
        self.program, self.workdir, self.ns = program, workdir, ns
        self.ethernet = None  # the peer's raw socket on its end of the veth, when there is a veth
        self.sockets = []
        self.removals = []  # further directories removed at the end
        self.proc = None
        self.log = None

    def keep(self, s):
        """s, closed at the end of the run."""
        self.sockets.append(s)
        return s

    def path(self, name):
        return os.path.join(self.workdir, name)

    def start(self, ini, output="norvane.log", log=None, env=None):
        """Writes norvane.ini and starts the router with its output in `output`; `log` is the file the
        LogWatch reads when the router writes its log elsewhere (service mode)."""
        with open(self.path("norvane.ini"), "w") as f:
            f.write(ini)
        with open(self.path(output), "wb") as out:
            self.proc = subprocess.Popen(["ip", "netns", "exec", self.ns.router_ns, self.program], cwd=self.workdir,
                                         env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.log = LogWatch(self.path(log or output))
        return self.proc

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        with contextlib.suppress(OSError):
            os.kill(self.proc.pid, signal.SIGCONT)  # the test may have stopped it
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def output_text(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""


@contextlib.contextmanager
def router_run(program, prefix, ns, checks, heading="---- router log", stream=None, tail=None, shown=None):
    """A RouterRun in ns (Namespaces: with the peer's raw socket opened, or a lone Namespace), created
    here; at the end the router is stopped, the sockets closed, the namespaces and directories removed,
    and, when a check failed, the router's output printed under the heading (its last `tail` characters
    when given; `shown` names the file when it is not the one the LogWatch read)."""
    run = RouterRun(program, tempfile.mkdtemp(prefix=prefix), ns)
    try:
        ns.create()
        if isinstance(ns, Namespaces):
            run.ethernet = run.keep(socket_in(ns.peer_ns, lambda: raw_socket(ns.peer_dev)))
        yield run
    finally:
        run.stop()
        for s in run.sockets:
            s.close()
        ns.close()
        if checks.failures and run.log is not None:
            text = run.output_text(shown or os.path.basename(run.log.path))
            print(heading + "\n" + (text[-tail:] if tail else text), file=stream or sys.stdout, flush=True)
        for path in run.removals + [run.workdir]:
            shutil.rmtree(path, ignore_errors=True)
