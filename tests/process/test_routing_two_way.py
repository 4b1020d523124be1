#!/usr/bin/env python3
"""Routes only from neighbours that passed the two-way test, on their own
circuit. One norvane program, Level 1 router 1.20, with an Ethernet circuit
(the veth of its namespace) and a bridge circuit on the namespace's loopback.
A scripted peer plays:
  - 1.10 on the Ethernet, whose hellos list us (up), offering 1.150 at cost 4;
  - 1.30 on the Ethernet, whose hellos never list us (a one-way neighbour, or
    a station that only says it is a router), offering 1.150 and 1.151 at cost 1;
  - 1.11 on the bridge, whose hellos list us (up), which sends a routing message
    in the name of 1.10 offering 1.170 at cost 1, then data for 1.150, 1.151 and
    1.170, and a Level 2 routing message, normal traffic that a Level 1 router
    drops without a word.
Then 1.150 is reached through 1.10 only; 1.151 and 1.170 are unreachable: 1.30
receives none of the data, 1.10 none for 1.170, and nothing is logged about the
Level 2 message.
"""
import os
import socket
import sys
import time

from integ_support import (ALL_ROUTERS, Checks, Namespaces, TwoCircuitPeer, frame, router_hello, router_run,
                           run_as_root, socket_in, station, wait_line)

ME = station(1, 20)
LOCAL_PORT = 47010
T3 = 5
PACKETS = 8


def routing_message(flags, source_node, start, entries):
    """A routing message from 1.source_node with one segment, its checksum computed here."""
    words = [len(entries), start] + [hops * 1024 + cost for hops, cost in entries]
    total = 1
    for w in words:
        total += w
        if total > 0xFFFF:
            total = (total & 0xFFFF) + 1
    value = 1024 + source_node
    body = b"".join(bytes([w & 0xFF, w >> 8]) for w in words)
    return bytes([flags, value & 0xFF, value >> 8, 0]) + body + bytes([total & 0xFF, total >> 8])


def unreachable_but(start, count, offers):
    """count entries from start, unreachable but for {node: (hops, cost)}."""
    return [offers.get(start + i, (31, 1023)) for i in range(count)]


def short_data(destination_node, source_node=200, visits=0):
    d, s = 1024 + destination_node, 1024 + source_node
    return bytes([0x02, d & 0xFF, d >> 8, s & 0xFF, s >> 8, visits]) + b"two-way test data"


class Peer(TwoCircuitPeer):
    def __init__(self, ethernet, bridge):
        super().__init__(ethernet, bridge, LOCAL_PORT, ME)
        self.received = []  # (circuit, bytes) from the router

    def heard(self, circuit, data):
        self.received.append((circuit, data))

    def data_to(self, next_hop, destination_node):
        """Data packets the router sent to next_hop on the Ethernet for 1.destination_node."""
        want = station(1, destination_node)
        return [d for c, d in self.received
                if c == "eth" and d[0:6] == next_hop and len(d) >= 16 + 21 and d[16] & 0x07 == 0x06
                and d[16 + 3:16 + 9] == want]


def main(program):
    ns = Namespaces("tw%d" % os.getpid())
    checks = Checks()
    check = checks.check
    with router_run(program, "norvane-two-way-", ns, checks) as run:
        ethernet = run.ethernet
        bridge = run.keep(socket_in(ns.router_ns, lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM)))
        bridge.bind(("127.0.0.1", 0))
        bridge.setblocking(False)
        proc = run.start("[node]\naddress=1.20\nlevel=1\n[ethernet]\ninterface=eth0\ncost=3\n"
                         f"[bridge]\naddress=127.0.0.1:{bridge.getsockname()[1]}\nport={LOCAL_PORT}\ncost=3\n")
        log = run.log
        peer = Peer(ethernet, bridge)
        if not check(wait_line(peer, log, "Main loop start", 10) is not None, "the router runs its main loop"):
            return 1

        def hello(node, lists_us):
            listed = [(ME, 0x80 | 64)] if lists_us else []
            return frame(ALL_ROUTERS, station(1, node), router_hello(station(1, node), 2, 64, T3, listed))

        def offer(node, offers, start=128):
            entries = unreachable_but(start, 32, offers)
            return frame(ALL_ROUTERS, station(1, node), routing_message(0x07, node, start, entries))

        peer.every_second("hello 1.10", "eth", hello(10, True))
        peer.every_second("hello 1.30", "eth", hello(30, False))
        peer.every_second("hello 1.11", "bridge", hello(11, True))
        peer.every_second("offer 1.10", "eth", offer(10, {150: (1, 4)}))
        peer.every_second("offer 1.30", "eth", offer(30, {150: (0, 1), 151: (0, 1)}))
        # On the bridge, in 1.10's name (the frame's source and the message's
        # source agree), for a block that 1.10's own messages leave alone.
        peer.every_second("offer 1.10 on the bridge", "bridge", offer(10, {170: (0, 1)}, start=160))
        end = time.monotonic() + 20
        while time.monotonic() < end and not (log.first("Adjacency up 1.10 ") and log.first("Adjacency up 1.11 ")):
            peer.pump(log, 0.2)
        check(log.first("Adjacency up 1.10 ") is not None, "1.10 lists us: its adjacency is up")
        check(log.first("Adjacency up 1.11 ") is not None, "1.11 lists us: its adjacency is up")
        peer.pump(log, 3.0)  # a few rounds of every offer
        check(log.first("Adjacency up 1.30 ") is None, "1.30 never lists us: its adjacency stays down")

        level2 = frame(ALL_ROUTERS, station(1, 11), routing_message(0x09, 11, 1, [(1, 1)] * 63))
        peer.send("bridge", level2)
        for node in (150, 151, 170):
            for i in range(PACKETS):
                peer.send("bridge", frame(ME, station(1, 11), short_data(node, visits=i)))
                peer.pump(log, 0.05)
        peer.pump(log, 2.0)

        via_10 = len(peer.data_to(station(1, 10), 150))
        check(via_10 == PACKETS, f"1.150: {via_10} of {PACKETS} packets to 1.10, whose adjacency is up")
        for node in (150, 151, 170):
            n = len(peer.data_to(station(1, 30), node))
            check(n == 0, f"1.{node}: none of the packets to 1.30, which never listed us ({n} of {PACKETS})")
        n = len(peer.data_to(station(1, 10), 170))
        check(n == 0, f"1.170, offered on the bridge in 1.10's name: none to 1.10 ({n} of {PACKETS})")
        check(log.first("Discarding unknown packet") is None,
              "the Level 2 routing message at a Level 1 router: no 'Discarding unknown packet'")
        check(proc.poll() is None, "the router still runs")
        return checks.status("PASS")


if __name__ == "__main__":
    sys.exit(run_as_root(main, "network namespaces and raw sockets"))
