#!/usr/bin/env python3
"""One norvane program, Level 1 router 1.1, with three bridge circuits and one
Ethernet circuit (a veth into a peer namespace), and an end node on each:
1.10, 1.20 and 1.30 on the bridges, 1.40 on the Ethernet. Each end node
streams data packets to the next one round the ring (1.10 to 1.20 to 1.30 to
1.40 to 1.10), all four streams interleaved: bursts of equal sizes (which the
router sends on a bridge as one segmented send), bursts of mixed sizes (one
batch of datagrams) and single packets sent slowly (a batch of one), and the
same on the Ethernet, where each frame is sent by itself.

Every packet must come out once, whole (its fill checked byte by byte) and in
the order it was sent, on the circuit of its stream's receiver.
"""
import os
import random
import socket
import sys
import time

from integ_support import (ALL_ROUTERS, PACKET_OUTGOING, Checks, Namespaces, endnode_hello, frame, ready_until,
                           router_run, run_as_root, socket_in, station)

ROUTER = station(1, 1)
MAGIC = b"NVST"
BRIDGES = {10: (47711, 47721), 20: (47712, 47722), 30: (47713, 47723)}  # node: (router port, peer port)
ETHERNET_NODE = 40
RING = {10: 20, 20: 30, 30: 40, 40: 10}  # sender: receiver
PACKETS = 1500  # per stream


def data_packet(source, destination, sequence, size):
    """A short-format data packet from 1.source to 1.destination: magic, sequence, then fill
    that depends on both, `size` bytes of data in all."""
    head = MAGIC + bytes([source]) + sequence.to_bytes(4, "little")
    fill = bytes((sequence * 31 + i * 7 + source) & 0xFF for i in range(size - len(head)))
    src = 1024 + source
    dst = 1024 + destination
    message = bytes([0x02, dst & 0xFF, dst >> 8, src & 0xFF, src >> 8, 0]) + head + fill
    return frame(ROUTER, station(1, source), message)


def decode(data):
    """(source node, sequence, whole) of a forwarded data packet, or None for anything else."""
    if len(data) < 16 or data[12:14] != b"\x60\x03":
        return None
    message = data[16:16 + (data[14] | data[15] << 8)]
    if message and message[0] & 0x80:
        message = message[message[0] & 0x7F:]  # padding
    if len(message) < 21 or message[0] & 0x07 != 0x06:
        return None  # not a long-format data packet
    body = message[21:]
    if body[:4] != MAGIC or len(body) < 9:
        return None
    source, sequence = body[4], int.from_bytes(body[5:9], "little")
    expected = data_packet(source, RING[source], sequence, len(body))
    whole = expected[16 + 6:] == body and message[15] == source  # the long header names the source too
    return source, sequence, whole


def stream_sizes(seed):
    """PACKETS sizes: runs of one size, runs of mixed sizes, and lone packets."""
    rng = random.Random(seed)
    sizes = []
    while len(sizes) < PACKETS:
        kind = len(sizes) // 16 % 3
        if kind == 0:
            sizes += [rng.choice((20, 100, 512, 1400))] * 16
        else:
            sizes += [rng.randint(20, 1400) for _ in range(16 if kind == 1 else 1)]
    return sizes[:PACKETS]


def main(program):
    ns = Namespaces("st%d" % os.getpid())
    sockets = {}
    checks = Checks()
    check = checks.check
    with router_run(program, "norvane-streams-", ns, checks, heading="router output:", tail=3000) as run:
        sockets[ETHERNET_NODE] = run.ethernet
        for node, (_, peer_port) in BRIDGES.items():
            s = run.keep(socket_in(ns.router_ns, lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM)))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            s.bind(("127.0.0.1", peer_port))
            s.setblocking(False)
            sockets[node] = s
        sockets[ETHERNET_NODE].setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        run.start("[node]\naddress=1.1\nlevel=1\n[ethernet]\ninterface=eth0\n"
                  + "".join(f"[bridge]\naddress=127.0.0.1:{peer_port}\nport={router_port}\n"
                            for router_port, peer_port in BRIDGES.values()), output="console.txt")

        def send(node, data):
            if node == ETHERNET_NODE:
                sockets[node].send(data)
            else:
                sockets[node].sendto(data, ("127.0.0.1", BRIDGES[node][0]))

        heard = {node: [] for node in RING}  # receiver: decoded packets in arrival order

        def pump(seconds):
            end = time.monotonic() + seconds
            while True:
                ready = ready_until(end, sockets.values())
                if ready is None:
                    return
                for node, s in sockets.items():
                    if s not in ready:
                        continue
                    while True:
                        try:
                            data, address = s.recvfrom(4096)
                        except BlockingIOError:
                            break
                        if node == ETHERNET_NODE and address[2] == PACKET_OUTGOING:
                            continue
                        packet = decode(data)
                        if packet is not None:
                            heard[node].append(packet)

        def hellos():
            for node in RING:
                send(node, frame(ALL_ROUTERS, station(1, node), endnode_hello(station(1, node), t3=60)))

        # Adjacencies to all four end nodes: a probe (sequence 0xFFFFFFFF) of each stream comes out.
        probe = 0xFFFFFFFF
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            hellos()
            for node, to in RING.items():
                send(node, data_packet(node, to, probe, 40))
            pump(0.3)
            if all(any(p[1] == probe for p in heard[to]) for to in RING.values()):
                break
        ok = check(all(any(p[1] == probe for p in heard[to]) for to in RING.values()),
                   "each end node's probe reaches the next end node", {k: len(v) for k, v in heard.items()})
        if not ok:
            return 1
        pump(0.5)
        for to in RING.values():
            heard[to] = []

        # The four streams, interleaved: in every round each sender sends its next group back to back.
        sizes = {node: stream_sizes(node) for node in RING}
        sent = {node: 0 for node in RING}
        lone_every = 3  # every third group is a lone packet; those go one per round, slowly
        while any(sent[n] < PACKETS for n in RING):
            for node, to in RING.items():
                group = 1 if sent[node] // 16 % lone_every == 2 else 16
                for _ in range(group):
                    if sent[node] < PACKETS:
                        send(node, data_packet(node, to, sent[node], sizes[node][sent[node]]))
                        sent[node] += 1
            pump(0.003)
        pump(2.0)

        for node, to in RING.items():
            got = [p for p in heard[to] if p[0] == node]
            sequences = [p[1] for p in got]
            check(sequences == list(range(PACKETS)),
                  f"stream 1.{node} to 1.{to}: every packet once and in order",
                  f"{len(sequences)} heard, first differences at "
                  f"{next((i for i, (a, b) in enumerate(zip(sequences, range(PACKETS))) if a != b), len(sequences))}")
            check(all(p[2] for p in got), f"stream 1.{node} to 1.{to}: every packet whole",
                  f"{sum(1 for p in got if not p[2])} not whole")
        return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(run_as_root(main, "network namespaces and raw sockets"))
