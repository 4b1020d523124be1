#!/usr/bin/env python3
"""Two norvane programs joined by a bridge circuit on loopback.

A relay in the middle plays the UDP path between them: it forwards every
datagram to the other router, records it, and also hands each router its own
frames back, as a looping bridge peer would. Each router must bring the other
up in slot 17 on the bridge circuit, keep it up, never make an adjacency to
itself, and every hello it sends must decode cleanly in tshark's DEC DNA
dissector.

The relay holds every frame until both logs show "Main loop start" and then
passes the held ones on: a frame forwarded earlier could reach a router whose
bridge port is not bound yet and be lost, and the adjacency would then come up
a hello period later than the test allows. A router has heard the other once
the relay has delivered one of the other's hellos to all routers to it; both adjacencies must be up within one hello period
(15 s, plus a little scheduling slack) of the moment both have been heard.
"""
import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from integ_support import cut, tshark_problems

ALL_ROUTERS = bytes.fromhex("AB0000030000")
ALL_END_NODES = bytes.fromhex("AB0000040000")


def free_udp_port():
    """A port for a router to bind, picked by the kernel and released again;
    safe because each process test has a loopback of its own (own_network.sh)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def station(area, node):
    value = area * 1024 + node
    return bytes([0xAA, 0x00, 0x04, 0x00, value & 0xFF, value >> 8])


class Router:
    def __init__(self, workdir, name, address, peer_port, local_port):
        self.name = name
        self.address = address
        self.dir = os.path.join(workdir, name)
        os.mkdir(self.dir)
        with open(os.path.join(self.dir, "norvane.ini"), "w") as f:
            f.write(f"[node]\naddress={address}\n[bridge]\naddress=127.0.0.1:{peer_port}\nport={local_port}\n")
        self.out_path = os.path.join(self.dir, "out.log")
        self.out = open(self.out_path, "wb")
        self.proc = None

    def start(self, program):
        env = dict(os.environ)
        env.pop("NOTIFY_SOCKET", None)  # console mode
        self.proc = subprocess.Popen([program], cwd=self.dir, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env)

    def log(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def check_hello(frame, sender):
    """Our own reading of a router hello sent by `sender`; returns the faults found."""
    faults = []
    message = cut(frame)[16:]
    if frame[6:12] != sender:
        faults.append(f"frame source {frame[6:12].hex()}")
    if len(message) < 27 or message[0] != 0x0B or message[1:4] != b"\x02\x00\x00":
        return faults + [f"not a router hello: {message.hex()}"]
    if message[4:10] != sender:
        faults.append(f"ID {message[4:10].hex()}")
    rs = message[26]
    if message[18] != rs + 8 or rs % 7 or len(message) != 27 + rs:
        faults.append(f"E-LIST {message[18]} RS-LIST {rs} length {len(message)}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--norvane", required=True)
    program = os.path.abspath(parser.parse_args().norvane)
    if shutil.which("tshark") is None:
        print("FAIL: tshark is needed (tools/setup.sh --test installs it)")
        return 1

    workdir = tempfile.mkdtemp(prefix="norvane-neighbours-")
    relay_a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # A's configured peer
    relay_b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # B's configured peer
    relay_a.bind(("127.0.0.1", 0))
    relay_b.bind(("127.0.0.1", 0))
    port_a, port_b = free_udp_port(), free_udp_port()
    a = Router(workdir, "a", "1.11", relay_a.getsockname()[1], port_a)
    b = Router(workdir, "b", "1.12", relay_b.getsockname()[1], port_b)
    sent = {"a": [], "b": []}
    try:
        a.start(program)
        b.start(program)
        up_a = "Adjacency up 1.12 (Slot 17) on 127.0.0.1:%d\n" % relay_a.getsockname()[1]
        up_b = "Adjacency up 1.11 (Slot 17) on 127.0.0.1:%d\n" % relay_b.getsockname()[1]
        first_heard = None
        heard = {"a": False, "b": False}  # a hello of the other router delivered to it
        forwarding = False
        held = []

        def relay(name, data):
            """Passes a frame of router `name` on to the other router, from the relay socket that is the
            other's peer, and echoes it back to `name` from its own peer socket."""
            own, other = (relay_a, relay_b) if name == "a" else (relay_b, relay_a)
            own_port, other_port = (port_a, port_b) if name == "a" else (port_b, port_a)
            other.sendto(data, ("127.0.0.1", other_port))
            own.sendto(data, ("127.0.0.1", own_port))
            if len(data) >= 17 and data[0:6] == ALL_ROUTERS and data[12:14] == b"\x60\x03" and data[16] == 0x0B:
                heard["b" if name == "a" else "a"] = True
        both_up = None
        deadline = time.monotonic() + 75
        while time.monotonic() < deadline:
            for r in (a, b):
                if r.proc.poll() is not None:
                    print(f"FAIL: router {r.name} ended (status {r.proc.returncode}):\n{r.log()}")
                    return 1
            if not forwarding and all("Main loop start\n" in r.log() for r in (a, b)):
                forwarding = True
                for name, data in held:
                    relay(name, data)
                held.clear()
            ready, _, _ = select.select([relay_a, relay_b], [], [], 0.2)
            for s in ready:
                data, _ = s.recvfrom(2048)
                name = "a" if s is relay_a else "b"
                sent[name].append(data)
                if forwarding:
                    relay(name, data)
                else:
                    held.append((name, data))  # the other router's port may not be bound yet
            if first_heard is None and heard["a"] and heard["b"]:
                first_heard = time.monotonic()
            if both_up is None and up_a in a.log() and up_b in b.log():
                both_up = time.monotonic()
            # Keep going past the election (5 s) and two hello periods.
            if both_up is not None and time.monotonic() - both_up > 20:
                break

        failures = []
        if both_up is None:
            failures.append("the routers did not both bring the other up within 75 s")
        elif first_heard is None:
            failures.append("the adjacencies came up before the relay had delivered a hello each way")
        elif both_up - first_heard > 16.5:
            failures.append(f"adjacencies came up {both_up - first_heard:.1f} s after both were heard")
        for r, other in ((a, "1.12"), (b, "1.11")):
            log = r.log()
            if log.count("Adjacency up ") != 1 or "Adjacency down" in log:
                failures.append(f"router {r.name}: adjacency lines\n{log}")
            if f"Adjacency up {r.address} " in log:
                failures.append(f"router {r.name} made an adjacency to itself")
        if "Now the designated router" not in b.log() or "designated" in a.log():
            failures.append("1.12 (the higher node number) should be the designated router, 1.11 not")

        hellos = []
        for name, address in (("a", station(1, 11)), ("b", station(1, 12))):
            frames = [f for f in sent[name] if len(f) >= 17 and f[12:14] == b"\x60\x03" and f[16] == 0x0B]
            to_end_nodes = [f for f in frames if f[0:6] == ALL_END_NODES]
            to_routers = [f for f in frames if f[0:6] == ALL_ROUTERS]
            if not to_routers:
                failures.append(f"router {name} sent no hello to all routers")
            if name == "b" and not to_end_nodes:
                failures.append("the designated router sent no hello to all end nodes")
            for f in frames:
                for fault in check_hello(f, address):
                    failures.append(f"router {name}: {fault}")
            hellos += [cut(f) for f in frames]
        # Hellos listing the neighbour, not only the first empty ones.
        if not any(len(h) > 16 + 27 for h in hellos):
            failures.append("no hello with an RS-LIST was sent")
        failures += tshark_problems(hellos, workdir)

        if failures:
            print("FAIL:\n" + "\n".join(failures))
            for r in (a, b):
                print(f"---- log of {r.name} ({r.address})\n{r.log()}")
            return 1
        print(f"PASS: {len(hellos)} hellos decoded cleanly; both adjacencies up in slot 17")
        return 0
    finally:
        a.stop()
        b.stop()
        relay_a.close()
        relay_b.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
