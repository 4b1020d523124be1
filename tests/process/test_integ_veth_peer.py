#!/usr/bin/env python3
"""One norvane program, Level 1 router 1.20, in a network namespace of its own
with an Ethernet circuit (eth0: the one veth of the namespace) and a bridge
circuit to a peer socket on the namespace's loopback. A scripted peer plays
routers and end nodes: on the far end of the veth through a raw socket, and on
the bridge through that peer socket, which also hands the router every datagram
it sends straight back (a looping bridge peer).

The run is a table of steps, each "send this, expect that log line (or no such
line) within N s"; the frames the router sends are checked afterwards: sizes on
each circuit, the hellos' RS-LISTs (each circuit's routers only), the
designated router's office and its hellos on each circuit on its own, the last
hellos at the stop, and a tshark decode of every hello. The router runs in
service mode so that SIGTERM stops it through its shutdown.
"""
import os
import socket
import signal
import subprocess
import sys
import time

from host_support import DatagramSink
from integ_support import (ALL_END_NODES, ALL_LEVEL2, ALL_ROUTERS, Checks, Namespaces, TwoCircuitPeer, cut,
                           endnode_hello, frame, router_hello, router_run, run_as_root, socket_in, station,
                           tshark_problems, wait_line)

ME = station(1, 20)
LOCAL_PORT = 47000
T3 = 2  # the listen time the scripted neighbours announce: expiry after 3 x 2 s
LAST_HELLO = bytes.fromhex("0B020000" "AA0004001404" "02DA05" "40" "00" "0F00" "00" "08" "00000000000000" "00")


class Peer(TwoCircuitPeer):
    """The scripted neighbours: periodic hellos, single frames, and the record of what the router sent."""

    def __init__(self, ethernet, bridge):
        super().__init__(ethernet, bridge, LOCAL_PORT, ME)
        self.received = []  # (monotonic time, circuit, bytes) from the router
        self.echo = True

    def stop(self, name):
        self.periodic.pop(name, None)

    def heard(self, circuit, data):
        self.received.append((time.monotonic(), circuit, data))
        if circuit == "bridge" and self.echo:
            self.send(circuit, data)

    def hellos(self, circuit, destination=ALL_ROUTERS):
        return [(t, d) for t, c, d in self.received
                if c == circuit and d[0:6] == destination and len(d) > 16 and d[12:14] == b"\x60\x03"
                and d[16] == 0x0B]


def main(program):
    ns = Namespaces(str(os.getpid()))
    checks = Checks()
    check, failures = checks.check, checks.failures

    with router_run(program, "norvane-integ-", ns, checks) as run:
        workdir = run.workdir
        ethernet = run.ethernet
        bridge = run.keep(socket_in(ns.router_ns, lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM)))
        bridge.bind(("127.0.0.1", 0))
        bridge.setblocking(False)
        peer_port = bridge.getsockname()[1]
        log_path = run.path("norvane.log")
        notify = run.keep(DatagramSink(workdir, "notify"))
        env = dict(os.environ, NOTIFY_SOCKET=notify.address, NORVANE_SERVICE="1", NORVANE_LOG_FILE=log_path,
                   NORVANE_SYSLOG_SOCKET=run.path("no-syslog"))
        console_path = run.path("console.txt")  # the log's lines again in service mode (the journal)
        proc = run.start("[node]\naddress=1.20\nlevel=1\n[ethernet]\ninterface=eth0\n"
                         f"[bridge]\naddress=127.0.0.1:{peer_port}\nport={LOCAL_PORT}\n",
                         output="console.txt", log="norvane.log", env=env)
        log = run.log
        peer = Peer(ethernet, bridge)

        # Start-up lines.
        started = wait_line(peer, log, "Main loop start", 10, 0)
        start_lines = [
            f"Device list entry 0. Name {ns.router_dev}. Description ",
            "Ethernet interface is: eth0",
            f"Bridge interface sends to 127.0.0.1:{peer_port} and listens on {LOCAL_PORT}",
            f"Opening {ns.router_dev} for packet capture",
        ]
        for text in start_lines:
            check(log.first(text) is not None, f"start-up logs {text!r}")
        if not check(started is not None and proc.poll() is None, "the router runs its main loop"):
            return 1
        t0 = started

        def hello_from(node, listed, priority=64, area=1, info=2, t3=T3):
            entries = [(ME, 0x80 | 64)] if listed else []
            return frame(ALL_ROUTERS, station(area, node), router_hello(station(area, node), info, priority, t3, entries))

        def endnode_from(node, area=1, destination=ALL_ROUTERS, ethertype=b"\x60\x03"):
            return frame(destination, station(area, node), endnode_hello(station(area, node), T3), ethertype)

        # Steps: (what, action, expected line start or None, within seconds, line that must not appear).
        steps = [
            ("router hello of 1.10 that does not list us on eth0",
             lambda: peer.every_second("1.10", "eth", hello_from(10, False)), None, 2.5, "Adjacency up 1.10 "),
            ("1.10 now lists us", lambda: peer.every_second("1.10", "eth", hello_from(10, True)),
             "Adjacency up 1.10 (Slot 17) on eth0", 2.5, None),
            ("one end-node hello of 1.40 on eth0", lambda: peer.send("eth", endnode_from(40)),
             "Adjacency up 1.40 (Slot 51) on eth0", 1.5, None),
            ("router hello of 1.11 listing us on the bridge",
             lambda: peer.every_second("1.11", "bridge", hello_from(11, True)),
             "Adjacency up 1.11 (Slot 18) on 127.0.0.1", 2.5, None),
        ]
        # Frames the router must ignore, each a small change of a frame that works (the controls).
        ignored = [
            ("eth", "end-node hello of type 0x6004", endnode_from(60, ethertype=b"\x60\x04"), "1.60"),
            ("eth", "end-node hello to another node's address", endnode_from(61, destination=station(1, 99)), "1.61"),
            ("eth", "end-node hello to All End Nodes", endnode_from(62, destination=ALL_END_NODES), "1.62"),
            ("eth", "end-node hello to All Level 2 Routers at level 1", endnode_from(63, destination=ALL_LEVEL2),
             "1.63"),
            ("eth", "router hello listing us from area 2", hello_from(64, True, area=2), "2.64"),
            ("eth", "end-node hello from area 2", endnode_from(65, area=2), "2.65"),
            ("bridge", "end-node hello of type 0x9000 on the bridge", endnode_from(66, ethertype=b"\x90\x00"), "1.66"),
            ("bridge", "end-node hello to another node on the bridge", endnode_from(67, destination=station(1, 98)),
             "1.67"),
        ]
        controls = [("eth", endnode_from(70), "1.70"), ("bridge", endnode_from(71), "1.71")]

        for what, action, expected, within, forbidden in steps:
            since = time.monotonic()
            action()
            if expected:
                seen = wait_line(peer, log, expected, within, since)
                check(seen is not None, f"{what}: {expected!r} within {within} s")
            else:
                peer.pump(log, within)
            if forbidden:
                check(log.first(forbidden) is None, f"{what}: no line {forbidden!r}")

        since = time.monotonic()
        for circuit, what, data, address in ignored:
            peer.send(circuit, data)
        peer.pump(log, 2.0)
        for circuit, what, data, address in ignored:
            check(log.first(f"Adjacency up {address} ", since) is None, f"ignored: {what}")
        since = time.monotonic()
        for circuit, data, address in controls:
            peer.send(circuit, data)
        for circuit, data, address in controls:
            check(wait_line(peer, log, f"Adjacency up {address} ", 1.5, since) is not None,
                  f"control: the same end-node hello from {address} on {circuit} is taken")

        # End node 1.40 was heard once: down after 3 x T3 of silence (the purge runs on whole seconds).
        up_40 = log.first("Adjacency up 1.40 ")
        down_40 = wait_line(peer, log, "Adjacency down 1.40 (Slot 51)", 12, 0)
        if check(up_40 is not None and down_40 is not None, "end node 1.40 goes down after its silence"):
            check(3 * T3 - 1 <= down_40 - up_40 <= 3 * T3 + 2.5,
                  f"1.40 down {down_40 - up_40:.1f} s after its one hello (3 x T3 = {3 * T3} s)")

        # Designated router: 1.10 and 1.11 have our priority and lower numbers, so we take the office on
        # both circuits at 5 s.
        dr = wait_line(peer, log, "Now the designated router", max(0.0, t0 + 8 - time.monotonic()), 0)
        for name in ("eth0", "127.0.0.1"):
            check(log.first(f"Now the designated router on {name}") is not None,
                  f"'Now the designated router on {name}' logged")
        if check(dr is not None, "'Now the designated router' logged"):
            check(3.5 <= dr - t0 <= 7, f"designated {dr - t0:.1f} s after the main loop started (about 5)")
            # A router of our area with a higher priority, heard on the bridge only, takes the office
            # there and nowhere else: the Ethernet's end nodes keep hearing from us.
            since = time.monotonic()
            peer.every_second("1.30", "bridge", hello_from(30, True, priority=100))
            gone = wait_line(peer, log, "No longer the designated router on 127.0.0.1", 2.5, since)
            check(gone is not None, "a hello of 1.30 with priority 100 on the bridge: "
                                    "'No longer the designated router on 127.0.0.1'")
            # Its hellos to all end nodes: on the Ethernet at once and 15 s later, on the bridge only
            # the one at once.
            peer.pump(log, max(0.0, dr + 16.5 - time.monotonic()))
            others = [line for t, line in log.lines if t >= since and line.startswith("No longer the designated")
                      and not line.startswith("No longer the designated router on 127.0.0.1:")]
            check(not others, f"1.30 on the bridge leaves us the office on eth0: {others}")
            for circuit, count in (("eth", 2), ("bridge", 1)):
                times = [t for t, _ in peer.hellos(circuit, ALL_END_NODES)]
                check(len(times) == count and abs(times[0] - dr) < 1.5
                      and (count == 1 or 13.5 <= times[1] - times[0] <= 16.5),
                      f"{circuit}: {count} hellos to All End Nodes, at once and 15 s apart "
                      f"({[round(t - dr, 1) for t in times]} s after the line)")
        # A router with a higher priority on the Ethernet takes the office away there.
        since = time.monotonic()
        peer.every_second("1.5", "eth", hello_from(5, True, priority=100))
        gone = wait_line(peer, log, "No longer the designated router on eth0", 2.5, since)
        check(gone is not None, "a hello of 1.5 with priority 100: 'No longer the designated router on eth0'")
        check(log.first("Adjacency up 1.5 (Slot 20) on eth0", since) is not None, "1.5 up in slot 20")
        peer.pump(log, 1.0)

        # Stop: SIGTERM in service mode.
        peer.periodic.clear()
        peer.echo = False
        stop_sent_at = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            check(False, "the service ends within 15 s of SIGTERM")
        peer.pump(log, 0.5)
        check(proc.returncode == 0, f"exit status 0 (was {proc.returncode})")
        lines = [line for _, line in log.lines]
        if check("Main loop terminated" in lines, "'Main loop terminated' logged"):
            after = lines[lines.index("Main loop terminated"):]
            downs = sorted(line for line in after if line.startswith("Adjacency down "))
            check([d.split(" on ")[0] for d in downs] == sorted(["Adjacency down 1.10 (Slot 17)",
                                                                  "Adjacency down 1.11 (Slot 18)",
                                                                  "Adjacency down 1.30 (Slot 19)",
                                                                  "Adjacency down 1.5 (Slot 20)"])
                  and all(d.endswith(": shutdown") for d in downs), f"a down line for every adjacency: {downs}")
            check(after[-1:] == ["Shutdown complete"], "shutdown ends with 'Shutdown complete'")
            before = lines[:lines.index("Main loop terminated")]
            for name in ("1.10", "1.11", "1.30", "1.5"):  # heard every second until the stop: no flapping
                ups = [line for line in before if line.startswith(f"Adjacency up {name} ")]
                downs = [line for line in before if line.startswith(f"Adjacency down {name} ")]
                check(len(ups) == 1 and not downs, f"{name} came up once and stayed up until the stop")
        for circuit, size in (("eth", 128), ("bridge", 16 + 27)):
            last = [d for t, d in peer.hellos(circuit) if t >= stop_sent_at]
            check(len(last) == 1 and len(last[0]) == size and cut(last[0]) == frame(ALL_ROUTERS, ME, LAST_HELLO)
                  and not any(last[0][16 + 27:]),
                  f"{circuit}: one last hello, 27 bytes with an empty RS-LIST, in a {size}-byte frame: "
                  f"{[d.hex() for d in last]}")

        # Whole run: sizes on each circuit, RS-LISTs, the own hello echoed back, the tshark decode.
        for t, circuit, data in peer.received:
            length = 16 + (data[14] | (data[15] << 8))
            if circuit == "eth":
                expected = max(128, length)
                if len(data) != expected or any(data[length:]):
                    check(False, f"eth frame of {len(data)} bytes for a {length}-byte frame: {data.hex()}")
            elif len(data) != length:
                check(False, f"bridge datagram of {len(data)} bytes for a {length}-byte frame")
        sizes = {c: sorted({len(d) for _, cc, d in peer.received if cc == c}) for c in ("eth", "bridge")}
        # The router's hellos and Level 1 routing messages here are all shorter than 128 bytes.
        check(sizes["eth"] == [128], f"eth frames filled to 128 bytes: sizes {sizes['eth']}")
        check(sizes["bridge"] and max(sizes["bridge"]) < 128, f"bridge datagrams unfilled: sizes {sizes['bridge']}")
        check(log.first("Adjacency up 1.20 ") is None and log.first("Adjacency down 1.20 ") is None,
              "the router's own hellos echoed back on the bridge make no adjacency")
        # Each circuit's hellos list the routers heard there only: the one 15 s after start lists 1.10 on
        # the Ethernet, 1.11 and 1.30 (priority 100) on the bridge, all up; none ever names a router of
        # the other circuit.
        listing = {"eth": bytes.fromhex("AA0004000A04C0"), "bridge": bytes.fromhex("AA0004000B04C0" "AA0004001E04E4")}
        routers = {"eth": {10, 5}, "bridge": {11, 30}}
        for circuit in ("eth", "bridge"):
            second = [d for t, d in peer.hellos(circuit) if 13 < t - t0 < 17]
            check(len(second) == 1 and cut(second[0])[16 + 26] == len(listing[circuit])
                  and cut(second[0])[16 + 27:] == listing[circuit],
                  f"{circuit}: the hello at 15 s lists the circuit's routers, up: {[cut(d)[16:].hex() for d in second]}")
            named = set()
            for dest in (ALL_ROUTERS, ALL_END_NODES):
                for _, d in peer.hellos(circuit, dest):
                    m = cut(d)[16:]
                    named |= {(m[27 + i + 4] | (m[27 + i + 5] << 8)) - 1024 for i in range(0, m[26], 7)}
            check(named == routers[circuit], f"{circuit}: the RS-LISTs name {sorted(routers[circuit])} only: "
                                            f"{sorted(named)}")
        every = [cut(d) for c in ("eth", "bridge") for dest in (ALL_ROUTERS, ALL_END_NODES)
                 for _, d in peer.hellos(c, dest)]
        problems = tshark_problems(every, workdir)
        check(not problems, f"tshark decodes all {len(every)} hellos cleanly" + ("".join("\n" + p for p in problems)))
        with open(console_path, "rb") as f:
            console_text = f.read().decode("latin-1")
        with open(log_path, "rb") as f:
            log_text = f.read().decode("latin-1")
        check(console_text == log_text, "the console holds the log's lines and nothing else in service mode")
        if failures:
            print("---- console\n" + console_text)
            return 1
        print(f"PASS: {len(peer.received)} frames from the router checked")
        return 0


if __name__ == "__main__":
    sys.exit(run_as_root(main, "network namespaces and raw sockets", tools=("ip", "tshark")))
