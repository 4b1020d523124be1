#!/usr/bin/env python3
"""Runs a network of norvane routers described by a small JSON topology.

Each router runs in its own directory with its own norvane.ini and norvane.log.
Routers are joined by UDP bridge circuits on 127.0.0.1 (the default), or by
veth pairs between network namespaces (--netns, Ethernet circuits, one
namespace per router). Scripted end nodes can be attached to any router: they
send end-node hellos every few seconds and send and receive data packets.

Topology file:

    {
      "routers": {
        "A": {"address": "1.1", "level": 1, "priority": 64},
        "B": {"address": "1.2"}
      },
      "links": [
        {"a": "A", "b": "B", "cost": 3},
        {"a": "B", "b": "C", "costs": [3, 7]}
      ],
      "endnodes": {
        "E1": {"address": "1.100", "router": "A", "cost": 4}
      }
    }

"level" defaults to 2, "priority" to 64, a link's cost to the circuit kind's
default (5 for a bridge, 3 for Ethernet). Circuits are written into each
router's norvane.ini in the order of "links", then the end nodes.

In bridge mode every link passes through a small relay in this process, which
records each frame (for a pcap file) and can cut the link. With --netns a raw
socket on one end of each veth pair records the frames on it. The frames an
end node hears are recorded too.

Command line:

    python3 tools/netrun.py TOPOLOGY.json [--norvane build/norvane]
        [--workdir DIR] [--netns] [--duration SECONDS] [--pcap FILE]
        [--send ENDNODE:ADDRESS ...]

It starts everything, prints each router's log lines as they are written and
each data packet an end node receives, makes end nodes send a data packet
every 5 seconds (--send E1:1.102), and stops every program (SIGTERM, then
SIGKILL) and removes the namespaces on Ctrl-C or after --duration seconds.
Example topologies are in tests/e2e/.

As a module:

    import netrun
    net = netrun.Network(topology_dict, "build/norvane")
    net.start()
    net.wait_log("A", "Adjacency up ", timeout=40)
    e1 = net.endnode("E1")
    e1.send_data("1.101", b"hello", return_request=True)
    packet = net.endnode("E2").receive(timeout=10)
    net.stop()
"""

import argparse
import ctypes
import json
import os
import queue
import re
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ETH_TYPE = b"\x60\x03"
ALL_ROUTERS = bytes([0xAB, 0x00, 0x00, 0x03, 0x00, 0x00])
ALL_END_NODES = bytes([0xAB, 0x00, 0x00, 0x04, 0x00, 0x00])
STAMP = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} ")


class NetrunError(Exception):
    pass


# ---------------------------------------------------------------- addresses

def parse_address(text):
    """'1.100' -> (1, 100)."""
    if isinstance(text, (tuple, list)):
        return int(text[0]), int(text[1])
    area, node = str(text).split(".", 1)
    area, node = int(area), int(node)
    if not (0 <= area <= 63 and 0 <= node <= 1023):
        raise NetrunError("address out of range: %s" % text)
    return area, node


def address16(address):
    area, node = parse_address(address)
    return area * 1024 + node


def station(address):
    """The 6-byte Ethernet address of a DECnet node: AA-00-04-00 + 16-bit address."""
    return bytes([0xAA, 0x00, 0x04, 0x00]) + struct.pack("<H", address16(address))


def station_text(six):
    if six[:4] == bytes([0xAA, 0x00, 0x04, 0x00]):
        value = struct.unpack("<H", six[4:6])[0]
        return "%d.%d" % (value >> 10, value & 1023)
    return "-".join("%02X" % b for b in six)


# ------------------------------------------------------------------ frames

def frame(destination, source, payload):
    """A DECnet Ethernet frame: addresses, type 0x6003, length word, payload."""
    return destination + source + ETH_TYPE + struct.pack("<H", len(payload)) + payload


def frame_payload(data):
    """The routing-layer message of a frame, or None when it is no DECnet frame."""
    if len(data) < 16 or data[12:14] != ETH_TYPE:
        return None
    length = struct.unpack("<H", data[14:16])[0]
    if length > len(data) - 16:
        return None
    return data[16:16 + length]


def endnode_hello(address, t3=15):
    """End-node hello: flags 0x0D, version 2.0.0, ID, INFO 3 (end node)."""
    body = bytearray()
    body += bytes([0x0D, 2, 0, 0])
    body += station(address)
    body += bytes([3])                    # INFO: end node
    body += struct.pack("<H", 1498)       # block size
    body += bytes([0])                    # area
    body += bytes(8)                      # verification seed
    body += bytes(6)                      # neighbour
    body += struct.pack("<H", t3)         # hello timer
    body += bytes([0])                    # MPD
    body += bytes([0])                    # no test data
    return bytes(body)


def short_data_packet(destination, source, data, flags=0x02, visits=0):
    return (bytes([flags]) + struct.pack("<H", address16(destination)) +
            struct.pack("<H", address16(source)) + bytes([visits & 0x3F]) + data)


def long_data_packet(destination, source, data, flags=0x06, visits=0):
    return (bytes([flags, 0, 0]) + station(destination) + bytes([0, 0]) + station(source) +
            bytes([0, visits & 0xFF, 0, 0]) + data)


class DataPacket:
    """A data packet taken apart: format, flags, addresses, visits, data."""

    def __init__(self, payload, frame_source=None, frame_destination=None):
        self.raw = payload
        self.frame_source = frame_source
        self.frame_destination = frame_destination
        flags = payload[0]
        self.flags = flags
        if flags & 7 == 2:
            self.long = False
            dst, src = struct.unpack("<HH", payload[1:5])
            self.destination = "%d.%d" % (dst >> 10, dst & 1023)
            self.source = "%d.%d" % (src >> 10, src & 1023)
            self.visits = payload[5] & 0x3F
            self.data = payload[6:]
        elif flags & 7 == 6:
            self.long = True
            self.destination = station_text(payload[3:9])
            self.source = station_text(payload[11:17])
            self.visits = payload[18]
            self.data = payload[21:]
        else:
            raise ValueError("not a data packet: flags 0x%02X" % flags)

    def __repr__(self):
        return ("DataPacket(%s flags=0x%02X %s -> %s visits=%d data=%r)" %
                ("long" if self.long else "short", self.flags, self.source,
                 self.destination, self.visits, self.data))


def strip_padding(payload):
    if payload and payload[0] & 0x80:
        return payload[payload[0] & 0x7F:]
    return payload


def is_data_packet(payload):
    payload = strip_padding(payload)
    return bool(payload) and payload[0] & 1 == 0 and payload[0] & 7 in (2, 6)


# -------------------------------------------------------------- recording

class Recorder:
    """Every frame a router put on a link, with the time it was seen."""

    def __init__(self):
        self.lock = threading.Lock()
        self.frames = []  # (time, where, bytes)

    def add(self, where, data):
        with self.lock:
            self.frames.append((time.time(), where, bytes(data)))

    def snapshot(self):
        with self.lock:
            return list(self.frames)

    def write_pcap(self, path):
        """Ethernet pcap; each frame cut to 16 + its payload length, since
        decoders count Ethernet fill as message bytes."""
        with open(path, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            for stamp, _, data in self.snapshot():
                payload = frame_payload(data)
                if payload is not None:
                    data = data[:16 + len(payload)]
                seconds = int(stamp)
                micros = int((stamp - seconds) * 1e6)
                f.write(struct.pack("<IIII", seconds, micros, len(data), len(data)))
                f.write(data)
        return path


# ----------------------------------------------------------------- relays

class Relay:
    """A bridge link between two routers: forwards each datagram to the other
    side, records it, and can be cut."""

    def __init__(self, name, recorder):
        self.name = name
        self.recorder = recorder
        self.cut = False
        self.sock_a = _udp_socket()
        self.sock_b = _udp_socket()
        self.port_a = self.sock_a.getsockname()[1]  # router A's peer
        self.port_b = self.sock_b.getsockname()[1]  # router B's peer
        self.router_port_a = None
        self.router_port_b = None

    def handle(self, sock):
        try:
            data, sender = sock.recvfrom(65535)
        except OSError:
            return
        if sock is self.sock_a:
            if sender != ("127.0.0.1", self.router_port_a):
                return
            target, out = ("127.0.0.1", self.router_port_b), self.sock_b
        else:
            if sender != ("127.0.0.1", self.router_port_b):
                return
            target, out = ("127.0.0.1", self.router_port_a), self.sock_a
        self.recorder.add(self.name, data)
        self.forward(data, out, target)

    def forward(self, data, out, target):
        """Passes one datagram on unless the link is cut; subclasses may also
        hold it back or lose it."""
        if self.cut:
            return
        try:
            out.sendto(data, target)
        except OSError:
            pass

    def close(self):
        self.sock_a.close()
        self.sock_b.close()


def _udp_socket(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    s.setblocking(False)
    return s


def free_udp_ports(count):
    """Ports for the routers to bind, picked by the kernel and released again.
    Another program could take one before the router binds it; the process
    tests run in a network namespace of their own (tests/process/own_network.sh)
    so that none can."""
    socks = [_udp_socket() for _ in range(count)]
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


class LinkTap:
    """Records the frames on a veth link between two routers (--netns), from a
    raw socket on one router's end of it, inside that router's namespace: the
    frames it sends and the frames it receives, each once."""

    def __init__(self, name, recorder, namespace, device):
        self.name = name
        self.recorder = recorder
        self.sock = _in_namespace(namespace, lambda: _raw_socket(device))

    def handle(self, sock):
        try:
            data = sock.recv(65535)
        except OSError:
            return
        if data[12:14] == ETH_TYPE:
            self.recorder.add(self.name, data)

    def close(self):
        self.sock.close()


_CLONE_NEWNET = 0x40000000


def _in_namespace(namespace, make):
    """make() called with this thread in the named network namespace; what it
    returns (a socket) stays there when the thread has come back."""
    libc = ctypes.CDLL(None, use_errno=True)
    own = os.open("/proc/self/ns/net", os.O_RDONLY)
    target = os.open("/run/netns/" + namespace, os.O_RDONLY)
    try:
        if libc.setns(target, _CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns into " + namespace)
        try:
            return make()
        finally:
            if libc.setns(own, _CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(own)
        os.close(target)


def _raw_socket(device):
    # Every protocol: a socket for one protocol sees only the frames coming in.
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    s.bind((device, 0x0003))
    s.setblocking(False)
    return s


# --------------------------------------------------------------- end nodes

class EndNode:
    """A scripted DECnet end node on one circuit of a router."""

    def __init__(self, name, address, router_address, recorder, hello_interval=5, t3=15):
        self.name = name
        self.address = "%d.%d" % parse_address(address)
        self.router_address = "%d.%d" % parse_address(router_address)
        self.recorder = recorder
        self.hello_interval = hello_interval
        self.t3 = t3
        self.packets = queue.Queue()
        self.heard = []  # every routing-layer message received
        self.lock = threading.Lock()
        self.hellos_enabled = True

    # Subclasses provide _send_frame(bytes) and the receive side.
    def send_hello(self):
        self._send_frame(frame(ALL_ROUTERS, station(self.address), endnode_hello(self.address, self.t3)))

    def send_payload(self, payload):
        self._send_frame(frame(station(self.router_address), station(self.address), payload))

    def send_data(self, destination, data, return_request=False, visits=0, long_format=False,
                  source=None, flags=None):
        """Sends one data packet to the router for destination ('area.node')."""
        source = source or self.address
        if long_format:
            f = flags if flags is not None else (0x0E if return_request else 0x06)
            payload = long_data_packet(destination, source, data, f, visits)
        else:
            f = flags if flags is not None else (0x0A if return_request else 0x02)
            payload = short_data_packet(destination, source, data, f, visits)
        self.send_payload(payload)
        return payload

    def receive(self, timeout=10.0, match=None):
        """The next data packet for which match(packet) is true, or None."""
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                return None
            try:
                packet = self.packets.get(timeout=left)
            except queue.Empty:
                return None
            if match is None or match(packet):
                return packet

    def drain(self):
        out = []
        while True:
            try:
                out.append(self.packets.get_nowait())
            except queue.Empty:
                return out

    def _frame_received(self, data):
        self.recorder.add(self.name, data)
        payload = frame_payload(data)
        if payload is None:
            return
        with self.lock:
            self.heard.append(payload)
        payload = strip_padding(payload)
        if is_data_packet(payload):
            self.packets.put(DataPacket(payload, data[6:12], data[0:6]))


class BridgeEndNode(EndNode):
    def __init__(self, name, address, router_address, recorder, **kw):
        super().__init__(name, address, router_address, recorder, **kw)
        self.sock = _udp_socket()
        self.port = self.sock.getsockname()[1]
        self.router_port = None

    def _send_frame(self, data):
        try:
            self.sock.sendto(data, ("127.0.0.1", self.router_port))
        except OSError:
            pass

    def handle(self, sock):
        try:
            data, sender = sock.recvfrom(65535)
        except OSError:
            return
        if sender == ("127.0.0.1", self.router_port):
            self._frame_received(data)

    def close(self):
        self.sock.close()


class EthernetEndNode(EndNode):
    """An end node on the root-namespace end of a veth pair (raw socket)."""

    def __init__(self, name, address, router_address, recorder, interface, **kw):
        super().__init__(name, address, router_address, recorder, **kw)
        self.interface = interface
        self.sock = None

    def open(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x6003))
        self.sock.bind((self.interface, 0x6003))
        self.sock.setblocking(False)

    def _send_frame(self, data):
        if len(data) < 60:
            data = data + bytes(60 - len(data))
        try:
            self.sock.send(data)
        except OSError:
            pass

    def handle(self, sock):
        try:
            data, info = sock.recvfrom(65535)
        except OSError:
            return
        if len(info) > 2 and info[2] == socket.PACKET_OUTGOING:
            return
        own = station(self.address)
        if data[0:6] in (own, ALL_END_NODES, ALL_ROUTERS) or data[0] & 1:
            self._frame_received(data)

    def close(self):
        if self.sock:
            self.sock.close()


# ----------------------------------------------------------------- network

class Router:
    def __init__(self, name, spec):
        self.name = name
        self.address = "%d.%d" % parse_address(spec["address"])
        self.level = int(spec.get("level", 2))
        self.priority = int(spec.get("priority", 64))
        self.directory = None
        self.namespace = None
        self.circuits = []  # ini sections, in order
        self.process = None
        self.log_file = None

    @property
    def log_path(self):
        return os.path.join(self.directory, "norvane.log")


class Network:
    def __init__(self, topology, norvane, workdir=None, netns=False, hello_interval=5,
                 run_id=None, relay_factory=Relay):
        if isinstance(topology, str):
            with open(topology) as f:
                topology = json.load(f)
        self.topology = topology
        self.norvane = os.path.abspath(norvane)
        self.netns = netns
        self.hello_interval = hello_interval
        # Makes each bridge link's relay from (name, recorder); a Relay
        # subclass can delay, lose or reorder what it forwards.
        self.relay_factory = relay_factory
        self.own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="netrun-")
        self.run_id = run_id or ("%x" % (os.getpid() & 0xFFFFF))
        self.recorder = Recorder()
        self.routers = {}
        self.endnodes = {}
        self.relays = {}
        self.namespaces = []
        self.root_veths = []
        self._selector = selectors.DefaultSelector()
        self._stop = threading.Event()
        self._threads = []
        self._started = False
        self._build()

    # ---- layout
    def _build(self):
        for name, spec in self.topology.get("routers", {}).items():
            self.routers[name] = Router(name, spec)
        for i, link in enumerate(self.topology.get("links", [])):
            a, b = link["a"], link["b"]
            if a not in self.routers or b not in self.routers:
                raise NetrunError("link %d names an unknown router" % i)
            costs = link.get("costs")
            if costs is None:
                cost = link.get("cost")
                costs = [cost, cost]
            name = link.get("name", "%s-%s" % (a, b))
            self.relays[name] = (a, b, costs, i)
        for name, spec in self.topology.get("endnodes", {}).items():
            if spec["router"] not in self.routers:
                raise NetrunError("end node %s names an unknown router" % name)

    def _ini(self, router):
        lines = ["[node]", "address=%s" % router.address, "level=%d" % router.level,
                 "priority=%d" % router.priority, ""]
        for section in router.circuits:
            lines += section + [""]
        return "\n".join(lines)

    def _ns_name(self, router):
        return "nv%s-%s" % (self.run_id, router.name)

    def _router_ports(self, count):
        """Ports for the routers to bind, held open until the whole layout is
        made, so that no relay or end-node socket bound meanwhile takes one."""
        socks = [_udp_socket() for _ in range(count)]
        self._held_ports += socks
        return [s.getsockname()[1] for s in socks]

    def _layout_bridge(self):
        self._held_ports = []
        for name, (a, b, costs, _) in self.relays.items():
            relay = self.relay_factory(name, self.recorder)
            relay.router_port_a, relay.router_port_b = self._router_ports(2)
            self.relays[name] = relay
            for side, router_name, peer, local, cost in (
                    ("a", a, relay.port_a, relay.router_port_a, costs[0]),
                    ("b", b, relay.port_b, relay.router_port_b, costs[1])):
                section = ["[bridge]", "address=127.0.0.1:%d" % peer, "port=%d" % local]
                if cost is not None:
                    section.append("cost=%d" % cost)
                self.routers[router_name].circuits.append(section)
            self._selector.register(relay.sock_a, selectors.EVENT_READ, relay)
            self._selector.register(relay.sock_b, selectors.EVENT_READ, relay)
        for name, spec in self.topology.get("endnodes", {}).items():
            router = self.routers[spec["router"]]
            e = BridgeEndNode(name, spec["address"], router.address, self.recorder,
                              hello_interval=self.hello_interval)
            e.router_port = self._router_ports(1)[0]
            section = ["[bridge]", "address=127.0.0.1:%d" % e.port, "port=%d" % e.router_port]
            if spec.get("cost") is not None:
                section.append("cost=%d" % spec["cost"])
            router.circuits.append(section)
            self.endnodes[name] = e
            self._selector.register(e.sock, selectors.EVENT_READ, e)
        for sock in self._held_ports:
            sock.close()
        self._held_ports = []

    def _run(self, *args):
        subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    def _layout_netns(self):
        if os.geteuid() != 0 or shutil.which("ip") is None:
            raise NetrunError("--netns needs root and the ip command")
        for router in self.routers.values():
            ns = self._ns_name(router)
            self._run("ip", "netns", "add", ns)
            self.namespaces.append(ns)
            self._run("ip", "-n", ns, "link", "set", "lo", "up")
            router.namespace = ns
            router.ethernet_count = 0

        def add_interface(router, device, cost):
            index = router.ethernet_count
            router.ethernet_count += 1
            self._run("ip", "link", "set", device, "netns", router.namespace)
            self._run("ip", "-n", router.namespace, "link", "set", device, "name", "eth%d" % index)
            self._run("ip", "-n", router.namespace, "link", "set", "eth%d" % index, "up")
            section = ["[ethernet]", "interface=eth%d" % index]
            if cost is not None:
                section.append("cost=%d" % cost)
            router.circuits.append(section)
            return "eth%d" % index

        counter = 0
        for name, (a, b, costs, _) in list(self.relays.items()):
            counter += 1
            left, right = "nv%sl%d" % (self.run_id, counter), "nv%sr%d" % (self.run_id, counter)
            self._run("ip", "link", "add", left, "type", "veth", "peer", "name", right)
            device = add_interface(self.routers[a], left, costs[0])
            add_interface(self.routers[b], right, costs[1])
            tap = LinkTap(name, self.recorder, self.routers[a].namespace, device)
            self.relays[name] = tap
            self._selector.register(tap.sock, selectors.EVENT_READ, tap)
        for name, spec in self.topology.get("endnodes", {}).items():
            counter += 1
            router = self.routers[spec["router"]]
            inside, outside = "nv%si%d" % (self.run_id, counter), "nv%so%d" % (self.run_id, counter)
            self._run("ip", "link", "add", inside, "type", "veth", "peer", "name", outside)
            self.root_veths.append(outside)
            self._run("ip", "link", "set", outside, "up")
            add_interface(router, inside, spec.get("cost"))
            e = EthernetEndNode(name, spec["address"], router.address, self.recorder, outside,
                                hello_interval=self.hello_interval)
            e.open()
            self.endnodes[name] = e
            self._selector.register(e.sock, selectors.EVENT_READ, e)

    # ---- running
    def start(self):
        if self._started:
            return self
        self._started = True
        try:
            if self.netns:
                self._layout_netns()
            else:
                self._layout_bridge()
            for router in self.routers.values():
                router.directory = os.path.join(self.workdir, router.name)
                os.makedirs(router.directory, exist_ok=True)
                with open(os.path.join(router.directory, "norvane.ini"), "w") as f:
                    f.write(self._ini(router))
            self._start_threads()
            for router in self.routers.values():
                self.start_router(router.name)
        except BaseException:
            self.stop()
            raise
        return self

    def start_router(self, name):
        router = self.routers[name]
        if router.process is not None and router.process.poll() is None:
            return
        command = [self.norvane]
        if router.namespace:
            command = ["ip", "netns", "exec", router.namespace] + command
        router.log_file = open(router.log_path, "ab")
        router.process = subprocess.Popen(command, cwd=router.directory, stdout=router.log_file,
                                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                          start_new_session=True)

    def stop_router(self, name, grace=3.0, sig=signal.SIGTERM):
        """Ends one router: SIGTERM (or sig), then SIGKILL after the grace time.
        SIGKILL ends it without its farewell hellos, like a pulled cable."""
        router = self.routers[name]
        p = router.process
        if p is not None and p.poll() is None:
            try:
                p.send_signal(sig)
                p.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            except ProcessLookupError:
                pass
        if router.log_file:
            router.log_file.close()
            router.log_file = None

    def running(self, name):
        p = self.routers[name].process
        return p is not None and p.poll() is None

    def _start_threads(self):
        t = threading.Thread(target=self._io_loop, name="netrun-io", daemon=True)
        t.start()
        self._threads.append(t)
        if self.endnodes:
            t = threading.Thread(target=self._hello_loop, name="netrun-hello", daemon=True)
            t.start()
            self._threads.append(t)

    def _io_loop(self):
        while not self._stop.is_set():
            try:
                events = self._selector.select(timeout=0.2)
            except (OSError, ValueError):
                return
            for key, _ in events:
                key.data.handle(key.fileobj)

    def _hello_loop(self):
        self._stop.wait(0.5)  # let the routers open their sockets first
        while not self._stop.is_set():
            for e in self.endnodes.values():
                if e.hellos_enabled:
                    e.send_hello()
            self._stop.wait(self.hello_interval)

    def stop(self):
        for name in self.routers:
            self.stop_router(name)
        self._stop.set()
        for t in self._threads:
            t.join(timeout=2)
        try:
            self._selector.close()
        except Exception:
            pass
        for relay in self.relays.values():
            if isinstance(relay, (Relay, LinkTap)):
                relay.close()
        for e in self.endnodes.values():
            e.close()
        for device in self.root_veths:
            subprocess.run(["ip", "link", "del", device], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.root_veths = []
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "del", ns], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.namespaces = []

    def cleanup(self):
        if self.own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    # ---- looking at it
    def endnode(self, name):
        return self.endnodes[name]

    def relay(self, name):
        return self.relays[name]

    def log(self, name, stamps=False):
        path = self.routers[name].log_path
        try:
            with open(path, "rb") as f:
                text = f.read().decode("latin-1")
        except FileNotFoundError:
            return ""
        if stamps:
            return text
        return "\n".join(STAMP.sub("", line) for line in text.split("\n"))

    def log_lines(self, name):
        return [l for l in self.log(name).split("\n") if l]

    def wait_for(self, condition, timeout, interval=0.2):
        end = time.time() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.time() >= end:
                return value
            time.sleep(interval)

    def wait_log(self, name, text, timeout=30.0, count=1):
        """True once the log of name holds text (a plain string) count times."""
        return bool(self.wait_for(lambda: self.log(name).count(text) >= count, timeout))

    def adjacency_up(self, name, address):
        """Whether the last up/down line of name about address says up."""
        state = None
        for line in self.log_lines(name):
            if line.startswith("Adjacency up %s " % address):
                state = True
            elif line.startswith("Adjacency down %s " % address):
                state = False
        return bool(state)

    def write_pcap(self, path):
        return self.recorder.write_pcap(path)

    def interface_problems(self):
        """In namespace mode, circuit ethN must open the device named ethN; the
        capture library numbers devices in its own order, so say when it did
        not (read from the routers' "Opening ... for packet capture" lines)."""
        problems = []
        for router in self.routers.values():
            if not router.namespace:
                continue
            opened = [l[len("Opening "):-len(" for packet capture")] for l in self.log_lines(router.name)
                      if l.startswith("Opening ") and l.endswith(" for packet capture")]
            wanted = ["eth%d" % i for i in range(len(opened))]
            if opened != wanted:
                problems.append("%s opened %s for circuits %s" % (router.name, opened, wanted))
        return problems


# --------------------------------------------------------------- checking

def tshark_fields(pcap_path, fields):
    """Decodes a pcap with tshark and returns, per frame, a dict of the given
    fields; a field that occurs several times gives a list of its values.
    Also returns tshark's exit status and standard error."""
    command = ["tshark", "-n", "-r", pcap_path, "-T", "fields", "-E", "separator=\t",
               "-E", "occurrence=a", "-E", "aggregator=\x1f", "-e", "frame.number"]
    for f in fields:
        command += ["-e", f]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    rows = []
    for line in result.stdout.splitlines():
        parts = line.split("\t")
        parts += [""] * (len(fields) + 1 - len(parts))
        row = {"frame.number": int(parts[0])}
        for name, value in zip(fields, parts[1:]):
            row[name] = value.split("\x1f") if value else []
        rows.append(row)
    return rows, result.returncode, result.stderr


# ---------------------------------------------------------------- command

def main(argv=None):
    parser = argparse.ArgumentParser(description="Run a network of norvane routers.")
    parser.add_argument("topology", help="JSON topology file")
    parser.add_argument("--norvane", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                          "norvane"),
                        help="the norvane program (default: build/norvane)")
    parser.add_argument("--workdir", help="directory for the routers' directories "
                                          "(default: a new temporary one, kept)")
    parser.add_argument("--netns", action="store_true",
                        help="Ethernet circuits over veth pairs, one network namespace per router")
    parser.add_argument("--duration", type=float, default=0,
                        help="stop after this many seconds (default: run until Ctrl-C)")
    parser.add_argument("--pcap", help="write the frames seen on the links to this pcap file")
    parser.add_argument("--send", action="append", default=[], metavar="ENDNODE:ADDRESS",
                        help="every 5 seconds, send a data packet (return requested) from the "
                             "end node to the address, e.g. E1:1.102; may be repeated")
    args = parser.parse_args(argv)
    sends = []
    for item in args.send:
        name, _, destination = item.partition(":")
        sends.append((name, destination))

    if not os.path.exists(args.norvane):
        print("norvane program not found: %s (build it first, or give --norvane)" % args.norvane,
              file=sys.stderr)
        return 2
    net = Network(args.topology, args.norvane, workdir=args.workdir, netns=args.netns)
    for name, destination in sends:
        if name not in net.topology.get("endnodes", {}):
            print("netrun: --send names no end node of the topology: %s" % name, file=sys.stderr)
            return 2
        parse_address(destination)
    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    try:
        net.start()
    except (NetrunError, subprocess.CalledProcessError, OSError) as e:
        print("netrun: %s" % e, file=sys.stderr)
        return 1
    print("netrun: %d routers in %s" % (len(net.routers), net.workdir), flush=True)
    for r in net.routers.values():
        where = " in namespace %s" % r.namespace if r.namespace else ""
        print("  %-8s %-8s level %d  %s%s" % (r.name, r.address, r.level, r.directory, where))
    for e in net.endnodes.values():
        print("  end node %-8s %s on router %s" % (e.name, e.address, e.router_address))
    print("netrun: Ctrl-C stops everything", flush=True)
    if args.netns:
        time.sleep(2)
        for problem in net.interface_problems():
            print("netrun: warning: %s" % problem, flush=True)
    offsets = {name: 0 for name in net.routers}
    end = time.time() + args.duration if args.duration > 0 else None
    next_send, sequence = time.time() + 5, 0
    try:
        while not stop.is_set() and (end is None or time.time() < end):
            for name, router in net.routers.items():
                try:
                    with open(router.log_path, "rb") as f:
                        f.seek(offsets[name])
                        chunk = f.read()
                except FileNotFoundError:
                    continue
                cut = chunk.rfind(b"\n") + 1
                if cut:
                    offsets[name] += cut
                    for line in chunk[:cut].decode("latin-1").splitlines():
                        print("%-8s %s" % (name, line), flush=True)
                if router.process and router.process.poll() is not None and not getattr(
                        router, "reported", False):
                    router.reported = True
                    print("%-8s (program ended with status %d)" % (name, router.process.returncode),
                          flush=True)
            for e in net.endnodes.values():
                for p in e.drain():
                    print("%-8s received %r" % (e.name, p), flush=True)
            if sends and time.time() >= next_send:
                next_send = time.time() + 5
                sequence += 1
                for name, destination in sends:
                    data = ("netrun %d" % sequence).encode()
                    net.endnode(name).send_data(destination, data, return_request=True)
                    print("%-8s sent %r to %s" % (name, data, destination), flush=True)
            stop.wait(0.5)
    finally:
        net.stop()
        if args.pcap:
            net.write_pcap(args.pcap)
            print("netrun: frames written to %s" % args.pcap)
        print("netrun: stopped; logs kept in %s" % net.workdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
