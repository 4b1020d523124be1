"""Console mode stops as the service does: a router with a bridge circuit to
a scripted neighbour (router 1.2, the test's UDP socket) brings its
adjacency up; on SIGINT (Ctrl-C) and on SIGTERM it takes the adjacency down,
sends its last hello with an empty RS-LIST, so that the neighbour stops
routing through it at once, logs "Shutdown complete" last and exits 0."""
import os
import select
import signal
import socket
import subprocess
import time

from host_support import Checker, console_env, free_udp_port, norvane_path, read, temp_dir, without_stamps
from integ_support import ALL_ROUTERS, frame, router_hello, station

NORVANE = norvane_path()
ROUTER, NEIGHBOUR = station(1, 1), station(1, 2)
RS_LIST_LENGTH = 16 + 26  # the RS-LIST length byte of a router hello in a bridge datagram
c = Checker()


def hellos_from_router(datagrams):
    return [d for d in datagrams if len(d) > RS_LIST_LENGTH and d[16] & 0x0F == 0x0B and d[6:12] == ROUTER]


for stop in (signal.SIGINT, signal.SIGTERM):
    what = stop.name
    with temp_dir() as d:
        neighbour = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        neighbour.bind(("127.0.0.1", 0))
        local = free_udp_port()
        circuit = "127.0.0.1:%d" % neighbour.getsockname()[1]
        with open(os.path.join(d, "norvane.ini"), "w") as f:
            f.write("[node]\naddress=1.1\n[bridge]\naddress=%s\nport=%d\n" % (circuit, local))
        out_path = os.path.join(d, "out.log")
        received = []  # (monotonic time, datagram) from the router
        with open(out_path, "w") as out:
            # Ctrl-C's signal in its default disposition, whatever the test runner left.
            proc = subprocess.Popen([NORVANE], cwd=d, env=console_env(d), stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL,
                                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
            # The neighbour's hellos list the router, so the router takes its adjacency up at once.
            hello = frame(ALL_ROUTERS, NEIGHBOUR, router_hello(NEIGHBOUR, t3=10, listed=[(ROUTER, 0x80 | 64)]))
            up = "Adjacency up 1.2 (Slot 17) on %s" % circuit
            deadline = time.monotonic() + 20
            next_hello = 0.0
            while time.monotonic() < deadline and up not in read(out_path) and proc.poll() is None:
                if time.monotonic() >= next_hello:
                    neighbour.sendto(hello, ("127.0.0.1", local))
                    next_hello = time.monotonic() + 1
                if select.select([neighbour], [], [], 0.1)[0]:
                    received.append((time.monotonic(), neighbour.recv(2048)))
            c.check(up in read(out_path), what + ": the adjacency comes up", read(out_path))
            # The hello the router sends at once when the adjacency comes up
            # is taken here, so that only what the stop sends counts below.
            settle = time.monotonic() + 0.5
            while time.monotonic() < settle:
                if select.select([neighbour], [], [], 0.05)[0]:
                    received.append((time.monotonic(), neighbour.recv(2048)))
            signalled = time.monotonic()
            proc.send_signal(stop)
            try:
                rc = proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                rc = proc.wait()
        neighbour.setblocking(False)
        while True:
            try:
                received.append((time.monotonic(), neighbour.recv(2048)))
            except BlockingIOError:
                break
        neighbour.close()
        lines = without_stamps(read(out_path)).splitlines()
        last = hellos_from_router([data for t, data in received if t >= signalled])
        c.check(rc == 0, what + ": exit status 0", str(rc))
        c.check(lines[-3:] == ["Main loop terminated", "Adjacency down 1.2 (Slot 17) on %s: shutdown" % circuit,
                               "Shutdown complete"], what + ": the shutdown's lines, Shutdown complete last",
                repr(lines[-3:]))
        c.check(len(last) == 1 and last[0][RS_LIST_LENGTH] == 0,
                what + ": the neighbour gets one last hello, with an empty RS-LIST",
                repr([h[RS_LIST_LENGTH] for h in last]))
c.finish()
