"""Routing over lossy links: 25 routers in 5 areas (tests/e2e/lossy25.json),
every bridge through an impairment proxy (20-120 ms one-way delay, +-10 ms
jitter, 2 % loss, fixed seed), end nodes sending probes across the areas at
50 packets/s throughout. It measures and prints: convergence; a cut inside an
area (reroute) and its repair; a whole area cut off (until every router shows
it unreachable) and healed (until every router reaches it again); a flapping
link; and, per phase, what became of the probes.

Routes are read from every router's status document. A phase is over once,
for 5 s on end, the links the test cut are down at both ends (or the links it
restored up at both ends) and every router's routes are the shortest over the
adjacencies the routers show up: an adjacency that 2 % loss takes down
elsewhere (two lost hellos in a row can do it) does not count against a
phase. The bounds come from the router's timers, never from the speed of the
machine:
- reroute and cut-off: an adjacency expires 3 x T3 (45 s) after its last
  hello, plus up to 2 s of whole-second clock and purge pass, and then a
  count to infinity takes at most 30 hops of one update tick (1 s) and one
  link delay each;
- repair, healing, the end of the flapping: the two-way hello exchange takes
  up to 3 hello periods (15 s each), one more when a hello is lost, and the
  routes then travel across the network, one update tick and one link delay
  per hop;
- convergence: as healing, after the full refresh of every route, every
  180 s, which repairs a routing message lost by a router that never repeats
  one.
No probe may be duplicated or corrupted inside a router (the proxy does
neither).

Options: --norvane PATH, --keep, --seed N, --measure (go on watching past a
failed bound, up to 7 minutes a phase, to measure a slow router's figures).
"""
# About fifteen minutes when every phase takes as long as its bound allows.
# ctest: TIMEOUT 1200
import argparse
import collections
import heapq
import os
import signal
import struct
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "process"))

import e2e_support as e2e  # noqa: E402
import status_support  # noqa: E402
from impairment import Impairment  # noqa: E402

netrun = e2e.netrun
TOPOLOGY = os.path.join(HERE, "lossy25.json")

HELLO = 15            # T3 and the period of router hellos, seconds
TICK = 1              # the update timer
REFRESH = 180         # every routing message again, on every circuit
MAX_DELAY = 0.130     # one way, jitter included
COUNT = 30 * (TICK + MAX_DELAY)  # a count to infinity: 30 hops, a tick and a link each
CUT_BOUND = 3 * HELLO + 2 + COUNT
HOLD = 5              # a state counts once it has held this long
PATIENCE = 420        # --measure: how long a phase is watched at most

CUT_IN_AREA = "R3-3-R3-2"     # rerouted over the chord R3-1-R3-2
CUT_OFF = ("R5-2-R1-1", "R1-2-R2-1")  # all of area 1's links to the others
WATCHED = "R3-1"              # its route to area 1 is printed as it changes
FLAPPING = ("R3-2", "R4-1")
FLAP_DOWN, FLAP_UP, FLAP_CYCLES = 50, 30, 2  # down longer than the listen time
PROBES_PER_SECOND = 50
MARK = b"LSY1"


# ------------------------------------------------------------ the topology

def area_of(address):
    return int(address.split(".")[0])


def graph(topology, keep, up=None):
    """Directed adjacency lists {router: [(neighbour, cost)]} over the links
    whose two routers keep(a, b) accepts: a router reaches a neighbour if it
    holds the adjacency up, (router, neighbour) in up (None: every link)."""
    routers = topology["routers"]
    out = {name: [] for name in routers}
    for link in topology["links"]:
        a, b = link["a"], link["b"]
        if keep(routers[a], routers[b]):
            for x, y in ((a, b), (b, a)):
                if up is None or (x, y) in up:
                    out[x].append((y, link["cost"]))
    return out


def distances(adjacent, start, weight=lambda cost: cost):
    """{router: distance} of every router reachable from start."""
    found, frontier = {}, [(0, start)]
    while frontier:
        d, n = heapq.heappop(frontier)
        if n in found:
            continue
        found[n] = d
        for m, c in adjacent[n]:
            if m not in found:
                heapq.heappush(frontier, (d + weight(c), m))
    return found


SAME_AREA = lambda a, b: area_of(a["address"]) == area_of(b["address"])
LEVEL2 = lambda a, b: a.get("level", 2) == 2 and b.get("level", 2) == 2


def expected_routes(topology, up):
    """{router: (nodes {address: cost}, areas {area: cost} or None)} over the
    adjacencies that are up: Level 1 routes over the links inside the area,
    end nodes included; Level 2 routes over the links between Level 2
    routers, to an area's nearest one."""
    routers = topology["routers"]
    inside = graph(topology, SAME_AREA, up)
    backbone = graph(topology, LEVEL2, up)
    out = {}
    for name, spec in routers.items():
        nodes = {routers[n]["address"]: d for n, d in distances(inside, name).items()}
        for e in topology["endnodes"].values():
            if routers[e["router"]]["address"] in nodes:
                nodes[e["address"]] = nodes[routers[e["router"]]["address"]] + e["cost"]
        areas = None
        if spec.get("level", 2) == 2:
            areas = {}
            for n, d in distances(backbone, name).items():
                a = area_of(routers[n]["address"])
                areas[a] = min(d, areas.get(a, d))
        out[name] = (nodes, areas)
    return out


def diameter(topology):
    """The most hops a route has to travel: inside an area or on the backbone."""
    most = 0
    for keep in (SAME_AREA, LEVEL2):
        adjacent = graph(topology, keep)
        for name in adjacent:
            if adjacent[name]:
                most = max(most, max(distances(adjacent, name, lambda c: 1).values()))
    return most


# ------------------------------------------------------------ the routers' view

class Views:
    """Every router's status document, read again on each poll."""

    def __init__(self, net, ports):
        self.net, self.ports = net, ports
        self.docs = {}

    def poll(self):
        for name, port in self.ports.items():
            try:
                self.docs[name] = status_support.status(port)
            except (OSError, RuntimeError, ValueError):
                self.docs[name] = None
        return self.docs

    def up_pairs(self):
        """(router, neighbour router) for every router adjacency shown up."""
        by_address = {r.address: name for name, r in self.net.routers.items()}
        return {(name, by_address[a["address"]]) for name, doc in self.docs.items()
                for a in (doc or {}).get("adjacencies", [])
                if a["state"] == "up" and a["address"] in by_address}

    def routes(self, name):
        doc = self.docs.get(name)
        if doc is None:
            return None, None
        nodes = {n["address"]: n["cost"] for n in doc["routes"]["nodes"]}
        areas = doc["routes"].get("areas")
        if areas is not None:
            areas = {a["area"]: a["cost"] for a in areas}
        return nodes, areas

    def area_rows(self, area):
        """The route to the area every Level 2 router shows (absent: unreachable)."""
        out = {}
        for name, doc in self.docs.items():
            for a in (doc or {}).get("routes", {}).get("areas", []):
                if a["area"] == area:
                    out[name] = a
        return out


def differences(views, topology, up_links=(), down_links=()):
    """What keeps the network from having settled: links wanted up (at both
    ends) or down (at both ends) that are not, and the routers whose routes
    differ from the shortest paths over the adjacencies that are up, each
    with a few of the differences."""
    pairs = views.up_pairs()
    out = {}
    for a, b in up_links:
        if (a, b) not in pairs or (b, a) not in pairs:
            out["%s-%s" % (a, b)] = "not up at both ends"
    for a, b in down_links:
        if (a, b) in pairs or (b, a) in pairs:
            out["%s-%s" % (a, b)] = "not down at both ends"
    if out:
        return out
    wanted = expected_routes(topology, pairs)
    for name, (nodes, areas) in wanted.items():
        got_nodes, got_areas = views.routes(name)
        if got_nodes is None:
            out[name] = "no status document"
            continue
        diff = sorted("%s: %s not %s" % (k, got_nodes.get(k), nodes.get(k))
                      for k in set(nodes) | set(got_nodes) if nodes.get(k) != got_nodes.get(k))
        if areas is not None:
            diff += sorted("area %s: %s not %s" % (k, got_areas.get(k), areas.get(k))
                           for k in set(areas) | set(got_areas or {}) if areas.get(k) != (got_areas or {}).get(k))
        if diff:
            out[name] = diff[:4]
    return out


def watch(views, condition, since, bound, measure, during=None):
    """Polls until condition() (over the fresh documents) has held for HOLD
    seconds. Returns (seconds from since to the start of that stretch, or
    None when it did not come within the bound, or with --measure within
    PATIENCE)."""
    limit = since + (max(bound, PATIENCE) if measure else bound) + HOLD
    held_from = None
    while time.monotonic() < limit:
        views.poll()
        if during:
            during()
        now = time.monotonic()
        if condition():
            if held_from is None:
                held_from = now
            if now - held_from >= HOLD:
                return held_from - since
        else:
            held_from = None
        time.sleep(0.5)
    return None


# ------------------------------------------------------------ probes

class Probes:
    """End nodes sending to every end node of another area, PROBES_PER_SECOND
    in all; each probe carries its number and a checksum. The proxy tells
    what it lost or dropped at a cut."""

    def __init__(self, net):
        self.net = net
        self.pairs = []
        self.lock = threading.Lock()
        self.sent = {}                          # number -> (phase, source, destination, data)
        self.received = collections.Counter()   # number -> copies delivered
        self.on_links = collections.Counter()   # number -> times passed over a link
        self.dropped = collections.Counter()    # number -> times lost or cut by the proxy
        self.corrupted = []
        self.phase = "start"
        self.apart = None  # an area cut off: its probes are counted apart
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="probes", daemon=True)

    @staticmethod
    def data(number):
        body = struct.pack("<I", number) + bytes((number * 7 + i) & 0xFF for i in range(24))
        return MARK + body + struct.pack("<I", zlib.crc32(body))

    def start(self):
        names = sorted(self.net.endnodes)
        self.pairs = [(a, b) for a in names for b in names
                      if area_of(self.net.endnode(a).address) != area_of(self.net.endnode(b).address)]
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread.ident is not None:
            self._thread.join(timeout=5)
        self._receive()

    def observe(self, link, frame, fate):
        payload = netrun.frame_payload(frame)
        if payload is None:
            return
        payload = netrun.strip_padding(payload)
        if not netrun.is_data_packet(payload):
            return
        data = netrun.DataPacket(payload).data
        if not data.startswith(MARK) or len(data) < 12:
            return
        number = struct.unpack("<I", data[4:8])[0]
        with self.lock:
            (self.on_links if fate == "passed" else self.dropped)[number] += 1

    def _run(self):
        number, step = 0, 1.0 / PROBES_PER_SECOND
        next_at = time.monotonic()
        while not self._stop.is_set():
            a, b = self.pairs[number % len(self.pairs)]
            data = self.data(number)
            with self.lock:
                phase = self.phase
                if self.apart is not None:
                    touches = self.apart in (area_of(self.net.endnode(n).address) for n in (a, b))
                    phase += ", to or from it" if touches else ", the others"
                self.sent[number] = (phase, a, b, data)
            self.net.endnode(a).send_data(self.net.endnode(b).address, data)
            number += 1
            self._receive()
            next_at += step
            self._stop.wait(max(0.0, next_at - time.monotonic()))

    def _receive(self):
        for name, e in self.net.endnodes.items():
            for p in e.drain():
                number = struct.unpack("<I", p.data[4:8])[0] if len(p.data) >= 8 else None
                with self.lock:
                    sent = self.sent.get(number)
                    if (sent is None or p.data != sent[3] or sent[2] != name or
                            p.source != self.net.endnode(sent[1]).address or p.destination != e.address):
                        self.corrupted.append((name, p))
                    else:
                        self.received[number] += 1

    def report(self):
        """Prints a line per phase; returns (duplicated, corrupted) in all."""
        with self.lock:
            rows = collections.OrderedDict()
            for number, (phase, _, _, _) in self.sent.items():
                row = rows.setdefault(phase, collections.Counter())
                row["sent"] += 1
                if self.received[number]:
                    row["delivered"] += 1
                    row["duplicated"] += self.received[number] > 1
                elif self.dropped[number]:
                    row["lost on links"] += 1
                else:
                    row["lost in routers"] += 1
                    row["hops of those"] += self.on_links[number]
            for phase, row in rows.items():
                lost = row["lost in routers"]
                print("     probes, %-32s sent %5d, delivered %5d (%5.1f %%), lost on links %4d, "
                      "lost in routers %4d%s, duplicated %d"
                      % (phase + ":", row["sent"], row["delivered"], 100.0 * row["delivered"] / row["sent"],
                         row["lost on links"], lost,
                         " (after %.1f links each)" % (row["hops of those"] / lost) if lost else "",
                         row["duplicated"]), flush=True)
            duplicated = sum(1 for n in self.received.values() if n > 1)
            return duplicated, len(self.corrupted)


# ------------------------------------------------------------ the run

def scenario(net, checks, impairment, measure, started, figures):
    topology = net.topology
    levels = {name: r.level for name, r in net.routers.items()}
    hops = diameter(topology)
    heal_bound = 4 * HELLO + hops * (TICK + MAX_DELAY) + 2
    print("     %d routers in %d areas, %d links through the proxy (delays %s ms), %d end nodes;"
          " bounds: cut %.0f s, heal %.0f s (%d hops across)"
          % (len(net.routers), len({area_of(r.address) for r in net.routers.values()}),
             len(impairment.links), "-".join("%.0f" % (f(l.delay for l in impairment.links.values()) * 1000)
                                            for f in (min, max)),
             len(net.endnodes), CUT_BOUND, heal_bound, hops), flush=True)
    views = Views(net, net.status_ports)
    ends = {"%s-%s" % (l["a"], l["b"]): (l["a"], l["b"]) for l in topology["links"]}

    def phase(name, since, bound, up=(), down=(), condition=None, during=None):
        """Measures from since until condition, by default: the links named in
        up are up at both ends, those in down down at both ends, and every
        route is the shortest over the adjacencies that are up."""
        up, down = [ends[n] for n in up], [ends[n] for n in down]
        if condition is None:
            condition = lambda: not differences(views, topology, up, down)
        seconds = watch(views, condition, since, bound, measure, during)
        figures[name] = seconds
        shown = "%.1f s" % seconds if seconds is not None else "not within %.0f s" % (
            max(bound, PATIENCE) if measure else bound)
        checks.check(seconds is not None and seconds <= bound, "%s within %.0f s (%s)" % (name, bound, shown),
                     differences(views, topology, up, down) or "")
        return seconds is not None

    probes = net.probes

    # Convergence: from the start of the programs.
    if not phase("convergence", started, REFRESH + heal_bound, up=ends):
        return
    probes.phase = "steady"
    probes.start()
    time.sleep(30)

    # A cut inside an area: the adjacency expires, routes go round by the chord.
    probes.phase = "cut inside area 3"
    impairment.links[CUT_IN_AREA].cut = True
    if not phase("reroute", time.monotonic(), CUT_BOUND, down=[CUT_IN_AREA]):
        return
    probes.phase = "repaired"
    impairment.links[CUT_IN_AREA].cut = False
    if not phase("repaired", time.monotonic(), heal_bound, up=[CUT_IN_AREA]):
        return

    # Area 1 cut off from the others.
    probes.phase, probes.apart = "area 1 cut off", 1
    for name in CUT_OFF:
        impairment.links[name].cut = True
    since = time.monotonic()
    most = {}
    trace = []  # what one router far from area 1 shows, at each change

    def count():
        rows = views.area_rows(1)
        for name, row in rows.items():
            most[name] = max(row["hops"], most.get(name, 0))
        row = rows.get(WATCHED)
        shown = (row["hops"], row["cost"], row["next_hop"]) if row else None
        if not trace or trace[-1][1] != shown:
            trace.append((time.monotonic() - since, shown))

    level2 = [n for n, r in net.routers.items() if r.level == 2]

    def unreachable():
        # Outside area 1 no Level 2 router shows it; inside, they show only their own.
        areas = {n: views.routes(n)[1] for n in level2}
        return all(a is not None and (set(a) == {1} if area_of(net.routers[n].address) == 1 else 1 not in a)
                   for n, a in areas.items())

    if not phase("cut off: unreachable everywhere", since, CUT_BOUND, condition=unreachable,
                 during=count):
        return
    print("     while cut off, the Level 2 routers showed area 1 up to %d hops away (%s)"
          % (max(most.values() or [0]), ", ".join("%s %d" % kv for kv in sorted(most.items()))),
          flush=True)
    shown = ["%.0f s %s" % (t, "%d hops, cost %d, via %s" % row if row else "unreachable")
             for t, row in trace]
    if len(shown) > 16:
        shown[10:-4] = ["... (%d changes)" % (len(shown) - 14)]
    print("     %s's route to area 1 after the cut: %s" % (WATCHED, ", ".join(shown)), flush=True)
    if not phase("cut off: every route settled", since, CUT_BOUND, down=CUT_OFF):
        return
    probes.phase = "area 1 healed"
    for name in CUT_OFF:
        impairment.links[name].cut = False
    if not phase("healed: reachable everywhere", time.monotonic(), heal_bound, up=CUT_OFF):
        return

    # A link that goes down for longer than the listen time, and up, twice.
    probes.phase, probes.apart = "flapping", None
    before = {n: net.log(n).count("Adjacency down ") for n in FLAPPING}
    impairment.links["%s-%s" % FLAPPING].flap(FLAP_DOWN, FLAP_UP, FLAP_CYCLES)
    downs = {n: net.log(n).count("Adjacency down ") - c for n, c in before.items()}
    print("     flapping %s-%s: %s" % (FLAPPING + (", ".join("%s logged %d adjacency downs" % kv
                                                             for kv in sorted(downs.items())),)),
          flush=True)
    probes.phase = "after flapping"
    phase("flap over: every route settled", time.monotonic(), heal_bound, up=["%s-%s" % FLAPPING])


def report(net, checks, figures):
    net.probes.stop()
    duplicated, corrupted = net.probes.report()
    checks.check(duplicated == 0, "no probe delivered twice (the proxy duplicates none)", duplicated)
    checks.check(corrupted == 0, "no probe corrupted (the proxy changes none)", net.probes.corrupted[:3])
    stopped = [n for n in net.routers if not net.running(n)]
    checks.check(not stopped, "every router is still running", stopped)
    cut = {CUT_IN_AREA, "%s-%s" % FLAPPING} | set(CUT_OFF)
    by_address = {r.address: n for n, r in net.routers.items()}
    uncut = collections.Counter()
    for name in net.routers:
        for line in net.log_lines(name):
            if line.startswith("Adjacency down "):
                other = by_address.get(line.split()[2])
                if other and "%s-%s" % (name, other) not in cut and "%s-%s" % (other, name) not in cut:
                    uncut["%s of %s" % (name, other)] += 1
    print("     adjacencies down on links the test never cut (hellos lost): %d%s"
          % (sum(uncut.values()), " (%s)" % ", ".join(sorted(uncut)) if uncut else ""), flush=True)
    print("     lossy: " + "; ".join("%s %s" % (k, "%.1f s" % v if v is not None else "-")
                                     for k, v in figures.items()), flush=True)


def main():
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--seed", type=int, default=23)
    ap.add_argument("--measure", action="store_true")
    known, rest = ap.parse_known_args()
    sys.argv = [sys.argv[0]] + rest
    # Stopped from outside (a time-out), it still stops its 25 routers.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    args = e2e.parse_args()
    checks = e2e.Checks()
    impairment = Impairment(known.seed)
    net = netrun.Network(TOPOLOGY, args.norvane, relay_factory=impairment.link)
    net.status_ports = {}
    for name, router in net.routers.items():
        net.status_ports[name] = status_support.free_tcp_port()
        router.circuits.append(["[status]", "port=%d" % net.status_ports[name]])
    net.probes = Probes(net)
    impairment.observe = net.probes.observe
    started = time.monotonic()

    def body():
        figures = collections.OrderedDict()
        try:
            scenario(net, checks, impairment, known.measure, started, figures)
            report(net, checks, figures)
        finally:
            net.probes.stop()
            impairment.stop()

    e2e.run_network(net, checks, args.keep, body)


if __name__ == "__main__":
    main()
