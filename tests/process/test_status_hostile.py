"""Hostile clients of the status page do not touch the router's work: while
64 idle connections, a 1 MB request, binary garbage and clients that never
read come and go, data packets keep crossing the router, its hellos keep
going out, later status requests are answered and its memory stays flat."""

import os
import socket
import threading
import time

import status_support as st

ROUNDS = 3
FORWARD_INTERVAL = 0.2  # seconds between data packets from E1 to E2


def closed_soon(sock, seconds):
    """Whether the server closes sock (EOF or reset) within seconds; any data is read past."""
    sock.settimeout(seconds)
    end = time.time() + seconds
    try:
        while time.time() < end:
            if not sock.recv(65536):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False
    return False


def connect(port, receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.connect(("127.0.0.1", port))
    return s


def send_big(port, size):
    """A request head that never ends, size bytes long; the server's answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        try:
            s.sendall(b"GET /" + b"a" * size)
        except (BrokenPipeError, ConnectionResetError):
            pass
        out = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        except ConnectionResetError:
            pass
        return out


class Forwarder(threading.Thread):
    """Sends tagged data packets from E1 to E2 through A and B, and collects
    what E2 receives."""

    def __init__(self, net):
        super().__init__(daemon=True)
        self.e1, self.e2 = net.endnode("E1"), net.endnode("E2")
        self.stop = threading.Event()
        self.sent = []

    def run(self):
        n = 0
        while not self.stop.is_set():
            tag = st.e2e.data_tag("hostile %d" % n)
            self.e1.send_data("1.102", tag)
            self.sent.append(tag)
            n += 1
            self.stop.wait(FORWARD_INTERVAL)

    def delivered(self):
        got = set()
        end = time.time() + 3
        while time.time() < end and len(got) < len(self.sent):
            p = self.e2.receive(timeout=0.5)
            if p is not None:
                got.add(p.data)
        return [t for t in self.sent if t in got]


def hellos_from_a(net, since):
    count = 0
    for stamp, place, raw in net.recorder.snapshot():
        if stamp < since or place != "A-B" or raw[6:12] != st.netrun.station("1.11"):
            continue
        payload = st.netrun.frame_payload(raw)
        if payload and payload[0] & 0x0F == 0x0B:  # router hello
            count += 1
    return count


def one_round(checks, port, label):
    idle = [connect(port) for _ in range(64)]
    refused = sum(1 for s in idle if closed_soon(s, 0.5))
    checks.check(refused >= 48, "%s: of 64 idle connections at most 16 are kept" % label, refused)
    extra = connect(port)
    extra.sendall(b"GET /status.json HTTP/1.1\r\n\r\n")
    checks.check(closed_soon(extra, 2), "%s: while they are held a new one is closed at once" % label)
    extra.close()
    kept = [s for s in idle if s.fileno() >= 0]
    checks.check(all(closed_soon(s, 8) for s in kept), "%s: the server closes idle connections after 5 s" % label)
    for s in idle:
        s.close()

    answer = send_big(port, 1 << 20)
    checks.check(answer.startswith(b"HTTP/1.1 431 "), "%s: a 1 MB request is refused with 431" % label, answer[:40])
    answer = st.raw_exchange(port, os.urandom(65536).replace(b"G", b"\x00"))
    checks.check(answer.startswith(b"HTTP/1.1 400 "), "%s: 64 KB of binary garbage is 400" % label, answer[:40])

    # Clients that ask and never read, with a tiny receive window.
    silent = []
    for _ in range(16):
        s = connect(port, receive_buffer=1024)
        s.sendall(b"GET / HTTP/1.1\r\n\r\n")
        silent.append(s)
    # They hold every connection the server takes (with what of the answers
    # did not fit their tiny windows) until the server's time-out.
    extra = connect(port)
    extra.sendall(b"GET /status.json HTTP/1.1\r\n\r\n")
    checks.check(closed_soon(extra, 2), "%s: 16 clients that never read hold every connection" % label)
    extra.close()
    time.sleep(7)
    doc = st.status(port)
    checks.check(st.converged(doc), "%s: after the silent clients' time the status is served, routes intact" % label)
    for s in silent:
        s.close()


def scenario(net, checks, port):
    if st.wait_converged(port, checks) is None:
        return
    pid = net.routers["A"].process.pid
    forwarder = Forwarder(net)
    started = time.time()
    forwarder.start()
    one_round(checks, port, "round 1")
    rss_after_first = st.rss_kib(pid)
    for i in range(2, ROUNDS + 1):
        one_round(checks, port, "round %d" % i)
    rss_after_last = st.rss_kib(pid)
    forwarder.stop.set()
    forwarder.join()
    elapsed = time.time() - started

    delivered = forwarder.delivered()
    checks.check(len(delivered) == len(forwarder.sent) and len(delivered) > 0,
                 "every one of the %d data packets sent meanwhile crossed A" % len(forwarder.sent),
                 "%d delivered" % len(delivered))
    hellos = hellos_from_a(net, started)
    checks.check(hellos >= int(elapsed // 15), "A kept sending its hellos (%d in %.0f s)" % (hellos, elapsed), hellos)
    checks.check("Adjacency down" not in net.log("A") and "Adjacency down" not in net.log("B"),
                 "no adjacency went down")
    growth = rss_after_last - rss_after_first
    print("A's RSS after round 1: %d KiB, after round %d: %d KiB" % (rss_after_first, ROUNDS, rss_after_last))
    checks.check(growth < 512, "A's memory stays flat from round 1 to round %d" % ROUNDS, "%d KiB more" % growth)


st.run(scenario)
