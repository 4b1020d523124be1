"""The status server's HTTP as clients use it: HEAD gets the head of GET's
answer, a request whose lines end in bare line feeds is answered at once, and
16 clients that reconnect as soon as they have their answer, for 30 s, are
never refused (16 is the server's limit of connections)."""

import re
import socket
import threading
import time

import status_support as st

CLIENTS = 16
LOOP_SECONDS = 30
# The server closes a connection that has not sent its request within this.
REQUEST_TIME_OUT = 5


def head_and_body(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def content_length(head):
    m = re.search(r"\r\ncontent-length: (\d+)(\r\n|$)", head, re.IGNORECASE)
    return int(m.group(1)) if m else None


def check_head(checks, port):
    for path in ("/", "/status.json", "/metrics", "/nothing-here"):
        head, body = head_and_body(st.raw_exchange(port, b"HEAD %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode()))
        _, get_headers, get_body = st.fetch(port, path)
        status = head.split("\r\n", 1)[0]
        wanted = "HTTP/1.1 404 Not Found" if path == "/nothing-here" else "HTTP/1.1 200 OK"
        length = content_length(head)
        # A document's length moves a little between two requests (uptime,
        # log lines, rates), the page's by more than the JSON's.
        checks.check(status == wanted and body == b"" and length is not None
                     and abs(length - len(get_body)) <= max(256, len(get_body) // 10)
                     and ("content-type: %s" % get_headers["content-type"]) in head.lower(),
                     "HEAD %s: %s with GET's headers and no body" % (path, wanted), (head, body[:100]))


def check_bare_line_feeds(checks, port):
    started = time.monotonic()
    try:
        answer = st.raw_exchange(port, b"GET /status.json HTTP/1.1\nHost: x\n\n", timeout=3 * REQUEST_TIME_OUT)
    except OSError as e:
        answer = ("%s" % e).encode()
    elapsed = time.monotonic() - started
    head, body = head_and_body(answer)
    print("a request in bare line feeds was answered in %.3f s" % elapsed)
    checks.check(head.startswith("HTTP/1.1 200 OK") and len(body) == content_length(head)
                 and elapsed < REQUEST_TIME_OUT,
                 "lines ending in bare line feeds: answered in full before the request time-out",
                 (round(elapsed, 3), answer[:100]))


class Client(threading.Thread):
    """Asks for path again and again, reconnecting as soon as each answer is
    complete; counts the answers and the refusals (no complete answer)."""

    def __init__(self, port, path, until):
        super().__init__(daemon=True)
        self.port, self.path, self.until = port, path, until
        self.answered = 0
        self.refused = []

    def run(self):
        request = b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % self.path.encode()
        while time.monotonic() < self.until:
            try:
                answer = st.raw_exchange(self.port, request, timeout=3 * REQUEST_TIME_OUT)
            except OSError as e:
                self.refused.append(repr(e))
                continue
            head, body = head_and_body(answer)
            if head.startswith("HTTP/1.1 200 OK") and len(body) == content_length(head):
                self.answered += 1
            else:
                self.refused.append(answer[:60])


def check_reconnecting_clients(checks, port):
    until = time.monotonic() + LOOP_SECONDS
    paths = ("/status.json", "/", "/metrics")
    clients = [Client(port, paths[i % len(paths)], until) for i in range(CLIENTS)]
    for c in clients:
        c.start()
    for c in clients:
        c.join(LOOP_SECONDS + 4 * REQUEST_TIME_OUT)
    answered = sum(c.answered for c in clients)
    refused = [r for c in clients for r in c.refused]
    print("%d clients for %d s: %d answers, %d refused" % (CLIENTS, LOOP_SECONDS, answered, len(refused)))
    checks.check(not refused, "%d clients reconnecting for %d s: none refused" % (CLIENTS, LOOP_SECONDS),
                 "%d of %d refused, first ones: %s" % (len(refused), answered + len(refused), refused[:3]))
    # The count is printed above; a client must at least have come back.
    checks.check(all(c.answered >= 2 for c in clients), "every client was answered again after reconnecting",
                 [c.answered for c in clients])


def scenario(net, checks, port):
    check_head(checks, port)
    check_bare_line_feeds(checks, port)
    check_reconnecting_clients(checks, port)
    checks.check(net.running("A"), "A still runs")


st.run(scenario)
