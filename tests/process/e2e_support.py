"""Shared parts of the end-to-end tests: the command line, the runner, waits
with a deadline, and a small check recorder."""

import argparse
import os
import shutil
import struct
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import netrun  # noqa: E402
from integ_support import Checks  # noqa: E402,F401  (the tests reach it as e2e.Checks)

SKIP = 77

def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--norvane", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the routers' directories")
    return parser.parse_args()


def wait_adjacencies(net, checks, timeout=75):
    """Waits until every link's two routers and every end node's router log
    their adjacency up (two hello periods at most, since the first hellos of
    routers started together can go unheard)."""
    wanted = []
    for link in net.topology.get("links", []):
        a, b = net.routers[link["a"]], net.routers[link["b"]]
        wanted += [(a.name, b.address), (b.name, a.address)]
    for e in net.endnodes.values():
        router = [r for r in net.routers.values() if r.address == e.router_address][0]
        wanted.append((router.name, e.address))
    missing = lambda: [w for w in wanted if not net.adjacency_up(*w)]
    net.wait_for(lambda: not missing(), timeout)
    return checks.check(not missing(), "every adjacency comes up", missing())


def data_tag(text):
    """Test data shaped like an NSP data segment, so the decoder reads it
    cleanly, carrying a tag the test recognises."""
    return bytes([0x60]) + struct.pack("<HHH", 0x0101, 0x0202, 1) + text.encode()


def send_until_delivered(sender, receiver, destination, tag, timeout, interval=2.0, **kw):
    """Sends the tagged packet again every interval seconds until the receiver
    gets it; returns the packet or None."""
    end = time.time() + timeout
    data = data_tag(tag)
    while time.time() < end:
        sender.send_data(destination, data, **kw)
        packet = receiver.receive(timeout=interval, match=lambda p: p.data == data)
        if packet is not None:
            receiver.drain()
            return packet
    return None


def send_until_settled(sender, receiver, destination, tag, timeout, settled, **kw):
    """Routes can still change a little after the first packet gets through.
    Sends packets tagged tag, "tag 2", "tag 3", ... until one arrives that
    settled(packet, its tag) accepts or the deadline passes; returns the last
    one delivered and its tag, (None, tag) when none was."""
    end = time.time() + timeout
    last = (None, tag)
    n = 0
    while time.time() < end:
        n += 1
        t = tag if n == 1 else "%s %d" % (tag, n)
        packet = send_until_delivered(sender, receiver, destination, t, min(10.0, end - time.time()), **kw)
        if packet is not None:
            last = (packet, t)
            if settled(packet, t):
                break
    return last


def collect_until(endnode, data, timeout):
    """Every data packet endnode receives up to the one carrying data, or
    until the deadline: (that packet or None, the packets before it)."""
    end = time.time() + timeout
    before = []
    while True:
        packet = endnode.receive(timeout=max(0.0, end - time.time()))
        if packet is None or packet.data == data:
            return packet, before
        before.append(packet)


# What routers log about their neighbours, whatever the data packets do.
NEIGHBOUR_LINES = ("Adjacency up ", "Adjacency down ", "Now the designated router",
                   "No longer the designated router")


def packet_lines(lines):
    """The log lines that can be about data packets: all but those about
    neighbours, which a busy machine can make come and go at any time."""
    return [l for l in lines if not l.startswith(NEIGHBOUR_LINES)]


def data_frames(net, where=None):
    """Every data packet the routers put on the links (by relay name)."""
    out = []
    for stamp, place, raw in net.recorder.snapshot():
        if where is not None and place != where:
            continue
        payload = netrun.frame_payload(raw)
        if payload is None:
            continue
        payload = netrun.strip_padding(payload)
        if netrun.is_data_packet(payload):
            out.append((place, raw[0:6], raw[6:12], netrun.DataPacket(payload)))
    return out


def on_links(net, data):
    """(link, frame destination, frame source) of every data packet carrying
    data that a router put on a link."""
    return [(where, dst, src) for where, dst, src, p in data_frames(net)
            if where in net.relays and p.data == data]


def run(scenario, topology, netns=False):
    """Starts the network, runs scenario(net, checks), stops everything and
    exits with the outcome. netns: Ethernet circuits over veth pairs."""
    args = parse_args()
    if netns and os.geteuid() != 0:
        print("SKIP: Ethernet over veth pairs needs root")
        sys.exit(SKIP)
    if netns and shutil.which("ip") is None:
        print("FAIL: Ethernet over veth pairs needs the ip command (tools/setup.sh --test installs it)")
        sys.exit(1)
    checks = Checks()
    net = netrun.Network(topology, args.norvane, netns=netns)

    def body():
        stopped = [name for name in net.routers if not net.running(name)]
        if stopped:
            for name in stopped:
                print("--- log of %s" % name)
                print(net.log(name))
            checks.check(False, "every router keeps running after start", ", ".join(stopped))
        else:
            scenario(net, checks)

    run_network(net, checks, args.keep, body)


def run_network(net, checks, keep, body):
    """Starts net and, a second later, runs body(); then stops every router and
    exits 0 when checks recorded no failure (and body raised nothing), else 1
    after every router's log. The routers' directories stay on failure or with
    keep and are removed otherwise."""
    ok = False
    try:
        net.start()
        time.sleep(1.0)
        body()
        ok = not checks.failures
    except Exception:
        traceback.print_exc()
        ok = False
    finally:
        net.stop()
        if not ok:
            for name in net.routers:
                print("--- log of %s (%s)" % (name, net.routers[name].address))
                print(net.log(name, stamps=True))
        if keep or not ok:
            print("routers' directories kept in %s" % net.workdir)
        else:
            net.cleanup()
    sys.exit(0 if ok else 1)
