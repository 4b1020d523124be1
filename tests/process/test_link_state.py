#!/usr/bin/env python3
"""The router follows its Ethernet device's link. Router 1.20 (Level 1) has one
Ethernet circuit, a veth to a scripted peer that plays router 1.10 and end
node 1.40, both announcing a listen time of 10 s, so that without the link
state their adjacencies would last 30 s after the link went away.

Twice the link goes down and comes back: first the router's own device is
taken down (`ip link set ... down`), then the peer's end, which leaves the
router's device up without carrier. Each time the router must log the link
down and take both adjacencies down at once, send nothing while it is down,
and when the link returns log it, send a router hello at once (not at its next
15-second period) and bring both adjacencies up again.
"""
import os
import subprocess
import sys
import time

from integ_support import (ALL_END_NODES, ALL_ROUTERS, Checks, Namespaces, endnode_hello, frame, ready_until,
                           router_hello, router_run, run_as_root, station, wait_line)

ME = station(1, 20)
T3 = 10
PROMPT = 2.0  # what "at once" is given here: the link watch and one timer pass, with room for a busy machine


class Peer:
    """Router 1.10 (listing us) and end node 1.40, one hello each a second, and the frames the router sent."""

    def __init__(self, sock):
        self.sock = sock
        self.received = []  # (monotonic time, frame)
        self.next_hello = 0.0

    def pump(self, log, seconds):
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            if now >= self.next_hello:
                self.next_hello = now + 1.0
                hellos = (frame(ALL_ROUTERS, station(1, 10), router_hello(station(1, 10), 2, 64, T3, [(ME, 0xC0)])),
                          frame(ALL_ROUTERS, station(1, 40), endnode_hello(station(1, 40), T3)))
                for data in hellos:
                    try:
                        self.sock.send(data)
                    except OSError:
                        pass  # our end is down too
            log.poll()
            ready = ready_until(end, [self.sock])
            if ready is None:
                return
            if ready:
                try:
                    data, address = self.sock.recvfrom(4096)
                except OSError:
                    continue
                if address[2] != 4 and data[6:12] == ME:  # not our own outgoing copy
                    self.received.append((time.monotonic(), data))

    def hellos_since(self, since, destination=ALL_ROUTERS):
        return [t for t, d in self.received if t >= since and d[0:6] == destination and d[16] == 0x0B]


def main(program):
    ns = Namespaces("l%d" % os.getpid())
    checks = Checks()
    check = checks.check
    with router_run(program, "norvane-link-", ns, checks) as run:
        proc = run.start("[node]\naddress=1.20\nlevel=1\n[ethernet]\ninterface=eth0\n")
        log = run.log
        peer = Peer(run.ethernet)
        if not check(wait_line(peer, log, "Main loop start", 10, 0) is not None, "the router runs its main loop"):
            return 1
        for text in ("Adjacency up 1.10 (Slot 17) on eth0", "Adjacency up 1.40 (Slot 51) on eth0",
                     "Now the designated router on eth0"):
            check(wait_line(peer, log, text, 8, 0) is not None, f"before the test: {text!r}")

        ends = (("the router's own device taken down", ns.router_ns, ns.router_dev),
                ("the peer's end taken down: no carrier", ns.peer_ns, ns.peer_dev))
        for what, namespace, device in ends:
            since = time.monotonic()
            subprocess.run(["ip", "-n", namespace, "link", "set", device, "down"], check=True, timeout=10)
            down = wait_line(peer, log, "Circuit eth0 link down", PROMPT, since)
            check(down is not None, f"{what}: 'Circuit eth0 link down' within {PROMPT} s")
            for text in ("Adjacency down 1.10 (Slot 17)", "Adjacency down 1.40 (Slot 51)",
                         "No longer the designated router on eth0"):
                seen = wait_line(peer, log, text, PROMPT, since)
                check(seen is not None, f"{what}: {text!r} at once, not after 3 x T3 = {3 * T3} s")
            peer.pump(log, 3.0)
            quiet = time.monotonic()
            peer.pump(log, 2.0)
            check(not [t for t, _ in peer.received if t >= quiet], f"{what}: nothing reaches the peer while down")

            since = time.monotonic()
            subprocess.run(["ip", "-n", namespace, "link", "set", device, "up"], check=True, timeout=10)
            up = wait_line(peer, log, "Circuit eth0 link up", PROMPT + 3, since)  # veth carrier takes a moment
            if check(up is not None, f"{what}, then up again: 'Circuit eth0 link up'"):
                peer.pump(log, PROMPT)
                hellos = peer.hellos_since(up - 0.1)
                check(hellos and hellos[0] - up < PROMPT,
                      f"{what}: a router hello within {PROMPT} s of the link coming up "
                      f"({[round(t - up, 2) for t in hellos]} s)")
                for text in ("Adjacency up 1.10 (Slot 17) on eth0", "Adjacency up 1.40 (Slot 51) on eth0",
                             "Now the designated router on eth0"):
                    check(wait_line(peer, log, text, PROMPT + 1, since) is not None, f"{what}: {text!r} again")
                check(peer.hellos_since(up, ALL_END_NODES), f"{what}: hellos to all end nodes again")

        lines = [line for _, line in log.lines]
        errors = [line for line in lines if line.startswith("Error reading from pcap")]
        check(len(errors) <= len(ends), f"at most one capture error line per link loss: {errors}")
        check(proc.poll() is None, "the router still runs")
        return checks.status("PASS")


if __name__ == "__main__":
    sys.exit(run_as_root(main, "network namespaces and raw sockets"))
