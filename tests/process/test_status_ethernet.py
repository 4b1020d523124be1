#!/usr/bin/env python3
"""The status page of a router on an Ethernet tells the truth about it. Level 1
router 1.20 runs in a network namespace of its own with one Ethernet circuit
(the veth eth0) and its status page on that namespace's loopback; a scripted
peer on the far end of the veth plays end node 1.40 and router 1.10, which
has the higher priority and so holds the designated router office.

Steps, each checked on /status.json and on the page:
1. everything up: the banner says Healthy;
2. 1.10 stops listing us (it no longer hears us): still the designated router
   by the election, but not an up adjacency: Degraded, with the reason;
3. 1.10 falls silent: its adjacency expires, and this router, the best one left
   on eth0, takes the office, so end node 1.40 has a designated router again;
4. the router is stopped (SIGSTOP) while the peer floods eth0 with frames far
   beyond the capture's buffer, then continued: the frames the kernel dropped
   show as the circuit's kernel drops (pcap_stats) and as a reason.
"""
import json
import os
import signal
import socket
import time

from integ_support import (ALL_ROUTERS, Checks, Namespaces, endnode_hello, frame, ready_until, router_hello, router_run,
                           run_as_root, socket_in, station)

ME = station(1, 20)
STATUS_PORT = 8080
T3 = 2  # the scripted neighbours' hello timer: they expire 3 x 2 s after their last hello
FLOOD_FRAMES = 20000  # 30 MB of full frames, far beyond the capture's 2 MB ring


class Peer:
    """Hellos every second on the veth; everything the router sends is read and thrown away."""

    def __init__(self, sock):
        self.sock = sock
        self.periodic = {}

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            for entry in self.periodic.values():
                if now >= entry[1]:
                    self.sock.send(entry[0])
                    entry[1] = now + 1.0
            ready = ready_until(end, [self.sock])
            if ready is None:
                return
            if ready:
                try:
                    while True:
                        self.sock.recv(4096)
                except BlockingIOError:
                    pass


def fetch(namespace, path):
    """(status, body) of one GET to the router's status page inside its namespace."""
    s = socket_in(namespace, lambda: socket.socket(socket.AF_INET, socket.SOCK_STREAM))
    try:
        s.settimeout(5)
        s.connect(("127.0.0.1", STATUS_PORT))
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    finally:
        s.close()
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body


def wait_status(ns, peer, condition, seconds):
    """The first /status.json for which condition holds within the time, else the last one read."""
    end = time.monotonic() + seconds
    doc = None
    while time.monotonic() < end:
        try:
            code, body = fetch(ns.router_ns, "/status.json")
            doc = json.loads(body) if code == 200 else None
        except (OSError, ValueError):
            doc = None
        if doc is not None and condition(doc):
            return doc, True
        peer.pump(0.5)
    return doc, False


def adjacency(doc, address):
    return next((a for a in doc["adjacencies"] if a["address"] == address), None)


def main(program):
    ns = Namespaces("s%d" % os.getpid())
    checks = Checks()
    check = checks.check
    with router_run(program, "norvane-status-eth-", ns, checks, heading="--- router log") as run:
        ethernet = run.ethernet
        proc = run.start("[node]\naddress=1.20\nlevel=1\n[ethernet]\ninterface=eth0\n"
                         f"[status]\nport={STATUS_PORT}\n")
        peer = Peer(ethernet)
        end_node = frame(ALL_ROUTERS, station(1, 40), endnode_hello(station(1, 40), T3))
        def router(listed):
            return frame(ALL_ROUTERS, station(1, 10),
                         router_hello(station(1, 10), 2, 100, T3, [(ME, 0x80 | 64)] if listed else []))
        peer.periodic = {"1.40": [end_node, 0.0], "1.10": [router(True), 0.0]}

        # 1. All well, once the election has run (5 s after start-up).
        doc, ok = wait_status(ns, peer, lambda d: (d["health"]["state"] == "Healthy"
                                                   and d["circuits"][0]["designated_router"] == "1.10"
                                                   and all(adjacency(d, a) and adjacency(d, a)["state"] == "up"
                                                           for a in ("1.10", "1.40"))), 40)
        if not check(ok, "with 1.10 and 1.40 up and 1.10 the designated router, the router is Healthy",
                     json.dumps(doc)[:3000] if doc else "no answer"):
            return 1
        circuit = doc["circuits"][0]
        check(circuit["name"] == "eth0" and circuit["link"] == "up" and circuit["designated_router_present"]
              and circuit["adjacencies_up"] == 2, "eth0: link up, its designated router present, 2 neighbours up",
              circuit)

        # 2. The designated router no longer hears us.
        peer.periodic["1.10"] = [router(False), 0.0]
        one_way = "eth0: designated router 1.10 is not an up adjacency here"
        doc, ok = wait_status(ns, peer, lambda d: one_way in d["health"]["reasons"], 3 * T3 + 8)
        check(ok and doc["health"]["state"] == "Degraded" and adjacency(doc, "1.10")["state"] == "initialising",
              "1.10 no longer lists us: Degraded, its designated router is not an up adjacency",
              json.dumps(doc.get("health") if doc else None))

        code, body = fetch(ns.router_ns, "/")
        page = body.decode("utf-8", "replace")
        check(code == 200 and 'class="banner warn">Degraded</span>' in page and f"<li>{one_way}</li>" in page,
              "the page's banner says Degraded with the reason under it", page[:1500])

        # 3. The designated router falls silent; the end node stays. Once 1.10
        # has expired this router is the best one left on eth0 and takes the
        # office, so the end node has a designated router again.
        del peer.periodic["1.10"]
        doc, ok = wait_status(ns, peer, lambda d: adjacency(d, "1.10") is None
                              and d["circuits"][0]["designated_router"] == "1.20", 3 * T3 + 8)
        check(ok and doc["circuits"][0]["designated_router_present"] is True
              and one_way not in doc["health"]["reasons"],
              "1.10 gone, 1.40 still there: this router holds the office on eth0",
              json.dumps(doc.get("circuits") if doc else None)[:1500])

        # 4. A burst the kernel drops while the router cannot read.
        before = doc["circuits"][0]["counters"]["dropped"]["kernel"] if doc else 0
        os.kill(proc.pid, signal.SIGSTOP)
        try:
            burst = frame(station(1, 99), station(1, 41), bytes(1480))  # for another station: dropped quietly
            ethernet.setblocking(True)
            sent = 0
            for _ in range(FLOOD_FRAMES):
                try:
                    ethernet.send(burst)
                    sent += 1
                except OSError:
                    pass
            ethernet.setblocking(False)
        finally:
            os.kill(proc.pid, signal.SIGCONT)
        doc, ok = wait_status(ns, peer, lambda d: d["circuits"][0]["counters"]["dropped"]["kernel"] > before, 10)
        dropped = doc["circuits"][0]["counters"]["dropped"]["kernel"] if doc else None
        check(ok and dropped <= sent, f"of {sent} frames sent while the router was stopped, the kernel's drops are "
              "counted on eth0", dropped)
        reasons = doc["health"]["reasons"] if doc else []
        check(any(r.startswith("eth0: ") and r.endswith(" frames dropped by the kernel in the last minute")
                  for r in reasons), "and named as a reason", reasons)
        minute = doc["circuits"][0]["rates"]["last_minute"] if doc else None
        check(minute is not None and minute["dropped"]["kernel"] == dropped - before,
              "the last minute's rates hold the same drops", minute)
        check(proc.poll() is None, "the router keeps running")
        return 1 if checks.failures else 0


if __name__ == "__main__":
    raise SystemExit(run_as_root(main, "network namespaces and raw sockets"))
