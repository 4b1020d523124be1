"""Shared parts of the status page tests: a Level 2 router A (1.11) serving
its status page, a neighbour B (1.2), and an end node at each, so that A has
an adjacency to a router, one to an end node, and a route two hops away."""

import http.client
import json
import os
import socket
import time

import e2e_support as e2e

netrun = e2e.netrun

TOPOLOGY = {
    "routers": {
        "A": {"address": "1.11", "level": 2},
        "B": {"address": "1.2", "level": 2},
    },
    "links": [{"a": "A", "b": "B", "cost": 3}],
    "endnodes": {
        "E1": {"address": "1.101", "router": "A", "cost": 2},
        "E2": {"address": "1.102", "router": "B", "cost": 2},
    },
}


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port, path, method="GET", timeout=5.0, headers=None):
    """(status, headers with lower-case names, body) of one request."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path, headers=headers or {})
        r = c.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        c.close()


def raw_exchange(port, data, timeout=5.0):
    """Sends bytes as they are and returns everything the server answers."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk


def status(port):
    code, _, body = fetch(port, "/status.json")
    if code != 200:
        raise RuntimeError("GET /status.json answered %d" % code)
    return json.loads(body)


def adjacency(doc, address):
    return next((a for a in doc["adjacencies"] if a["address"] == address), None)


def node_route(doc, address):
    return next((n for n in doc["routes"]["nodes"] if n["address"] == address), None)


def converged(doc):
    """B's adjacency up and the route to B's end node known."""
    b = adjacency(doc, "1.2")
    return b is not None and b["state"] == "up" and node_route(doc, "1.102") is not None


def wait_converged(port, checks, timeout=90):
    end = time.time() + timeout
    doc = None
    while time.time() < end:
        try:
            doc = status(port)
            if converged(doc):
                break
        except (OSError, RuntimeError, ValueError):
            doc = None
        time.sleep(1)
    ok = doc is not None and converged(doc)
    checks.check(ok, "A's status shows B's adjacency up and a route to 1.102",
                 json.dumps(doc)[:2000] if doc else "no answer")
    return doc if ok else None


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


def run(scenario, topology=TOPOLOGY, status_lines=()):
    """Starts the network with [status] (and status_lines in it) on A and runs
    scenario(net, checks, port)."""
    args = e2e.parse_args()
    checks = e2e.Checks()
    port = free_tcp_port()
    net = netrun.Network(topology, args.norvane)
    net.routers["A"].circuits.append(["[status]", "port=%d" % port] + list(status_lines))

    def body():
        stopped = [name for name in net.routers if not net.running(name)]
        if stopped:
            checks.check(False, "every router keeps running after start", ", ".join(stopped))
        elif checks.check(net.wait_log("A", "Status page at http://127.0.0.1:%d/" % port, 5),
                          "A says where its status page is"):
            scenario(net, checks, port)

    e2e.run_network(net, checks, args.keep, body)
