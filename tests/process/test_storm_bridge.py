"""Storm: a running router on a bridge circuit whose segment holds a real
neighbour router (1.20) and an end node (1.30), while the same segment is
flooded with random and mutated frames. The neighbour's adjacency must stay
up, the routes it taught must stay right, data must still be forwarded, the
router's memory must stay flat, and no sanitizer may report anything.

Options: --norvane PATH (the sanitizer build is preferred when one is found,
see storm_peer.find_binary), --seconds N (storm length, default 60 or
NORVANE_STORM_SECONDS), --rate N (flood frames per second, default 4000).
"""
# The flood keeps cores busy for a minute; the timing of tests beside it would suffer.
# ctest: RUN_SERIAL
import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import storm_peer as sp  # noqa: E402

NEIGHBOUR = (1, 20)
END_NODE = (1, 30)
BEHIND = (1, 40)      # taught by the neighbour: 1 hop, cost 2
FAR_AREA = 5          # taught by the neighbour: 1 hop, cost 4
PRIORITY = 100


def neighbour_routes():
    level1 = {}
    for start in range(0, 1024, 32):
        entries = [sp.UNREACHABLE] * 32
        for n in range(start, start + 32):
            if n == NEIGHBOUR[1]:
                entries[n - start] = sp.entry(0, 0)
            elif n == BEHIND[1]:
                entries[n - start] = sp.entry(1, 2)
        level1[start] = sp.routing_message(7, *NEIGHBOUR, start, entries)
    areas = [sp.UNREACHABLE] * 63
    areas[0] = sp.entry(0, 0)
    areas[FAR_AREA - 1] = sp.entry(1, 4)
    return list(level1.values()), sp.routing_message(9, *NEIGHBOUR, 1, areas)


class Watch:
    """What the router tells the segment: its hellos and routing messages."""

    def __init__(self):
        self.node = {}   # node -> (hops, cost) last advertised
        self.area = {}
        self.lists_neighbour = None
        self.data = []   # forwarded data packets (destination mac, payload)
        self.frames = 0
        self.expected = {7: {}, 9: {}}  # id -> (hops, cost) that must not change
        self.deviations = []

    def take(self, frames):
        for f in frames:
            self.frames += 1
            if len(f) < 16 or f[12:14] != b"\x60\x03":
                continue
            n = struct.unpack_from("<H", f, 14)[0]
            payload = f[16:16 + n]
            if not payload:
                continue
            flags = payload[0]
            if flags in (7, 9):
                parsed = sp.parse_routing(payload)
                if parsed is None or not sp.checksum_right(payload):
                    continue
                table = self.node if flags == 7 else self.area
                for start, entries in parsed[2]:
                    for i, e in enumerate(entries):
                        value = (e >> 10, e & 1023)
                        table[start + i] = value
                        want = self.expected[flags].get(start + i)
                        if want is not None and value != want and len(self.deviations) < 20:
                            self.deviations.append("%s %d advertised as %s, expected %s"
                                                   % ("node" if flags == 7 else "area", start + i, value, want))
            elif flags == 0x0B and len(payload) >= 27:
                rs = payload[27:27 + payload[26]]
                macs = [rs[i:i + 6] for i in range(0, len(rs) - 6, 7)]
                self.lists_neighbour = sp.node_mac(*NEIGHBOUR) in macs
            elif flags & 1 == 0:
                self.data.append((f[0:6], payload))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--norvane", required=True)
    ap.add_argument("--seconds", type=float, default=float(os.environ.get("NORVANE_STORM_SECONDS", 60)))
    ap.add_argument("--rate", type=float, default=float(os.environ.get("NORVANE_STORM_RATE", 4000)))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("NORVANE_STORM_SEED", 8)))
    args = ap.parse_args()

    binary = os.path.abspath(sp.find_binary(args.norvane))
    sanitized = sp.is_sanitized(binary)
    print("storm: program %s (%s)" % (binary, "sanitizer build" if sanitized else "plain build"))
    seg = sp.Segment(binary, env=sp.SANITIZER_ENV)
    watch = Watch()
    level1, level2 = neighbour_routes()
    failures = []

    def neighbours_speak(now, state):
        if now >= state["hello"]:
            seg.send(sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR),
                              sp.router_hello(*NEIGHBOUR, 1, PRIORITY, 15, [(sp.OWN[0], sp.OWN[1], 0x80 | 64)])))
            seg.send(sp.frame(sp.ALL_ROUTERS, sp.node_mac(*END_NODE), sp.endnode_hello(*END_NODE, 30)))
            state["hello"] = now + 5
        if now >= state["routes"]:
            for m in level1:
                seg.send(sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR), m))
            seg.send(sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR), level2))
            state["routes"] = now + 20

    def expect_routes(when):
        want_node = {NEIGHBOUR[1]: (1, seg.cost), END_NODE[1]: (1, seg.cost), BEHIND[1]: (2, 2 + seg.cost),
                     sp.OWN[1]: (0, 0)}
        want_area = {FAR_AREA: (2, 4 + seg.cost), sp.OWN[0]: (0, 0)}
        watch.expected = {7: want_node, 9: want_area}
        for n, v in want_node.items():
            if watch.node.get(n) != v:
                failures.append("%s: node %d advertised as %s, expected %s" % (when, n, watch.node.get(n), v))
        for a, v in want_area.items():
            if watch.area.get(a) != v:
                failures.append("%s: area %d advertised as %s, expected %s" % (when, a, watch.area.get(a), v))

    def forward_check(when):
        """A packet from the end node to the node behind the neighbour must
        leave toward the neighbour, in long format with one more visit."""
        before = len(watch.data)
        seg.send(sp.frame(sp.node_mac(*sp.OWN), sp.node_mac(*END_NODE),
                          sp.short_data(0x02, BEHIND, END_NODE, 3, b"storm-check")))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            watch.take(seg.receive())
            for mac, p in watch.data[before:]:
                if mac == sp.node_mac(*NEIGHBOUR) and p[0] == 0x06 and p[18] == 4 and p.endswith(b"storm-check"):
                    return
            time.sleep(0.05)
        failures.append("%s: data for %d.%d was not forwarded to the neighbour" % ((when,) + BEHIND))

    try:
        # Bring-up: the neighbour and the end node come up, the routes arrive
        # and the router's full table goes out.
        state = {"hello": 0, "routes": 0}
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and seg.alive():
            neighbours_speak(time.monotonic(), state)
            watch.take(seg.receive())
            if watch.node.get(BEHIND[1]) == (2, 2 + seg.cost) and watch.area.get(FAR_AREA) and watch.lists_neighbour:
                break
            time.sleep(0.05)
        if not seg.alive():
            log = seg.log()
            print(log[-3000:])
            print(seg.stderr()[-3000:])
            print("FAIL: the router ended during bring-up")
            return 1
        log = seg.log()
        for who in (NEIGHBOUR, END_NODE):
            if "Adjacency up %d.%d " % who not in log:
                failures.append("bring-up: no adjacency up line for %d.%d" % who)
        expect_routes("bring-up")
        forward_check("bring-up")
        if failures:
            print(log[-4000:])
            for f in failures:
                print("FAIL:", f)
            return 1

        rss_before, hwm_before = seg.status("VmRSS"), seg.status("VmHWM")
        flood = sp.Flood(args.seed, {NEIGHBOUR, END_NODE, BEHIND, sp.OWN},
                         {7: {NEIGHBOUR[1], END_NODE[1], BEHIND[1], sp.OWN[1]}, 9: {FAR_AREA, sp.OWN[0]}},
                         PRIORITY)
        start = time.monotonic()
        flood_sent = 0
        rss_third = None
        samples = []
        batch = max(1, int(args.rate / 200))
        while seg.alive():
            now = time.monotonic()
            elapsed = now - start
            if elapsed >= args.seconds:
                break
            neighbours_speak(now, state)
            for _ in range(batch):
                seg.send(flood.next())
            flood_sent += batch
            watch.take(seg.receive())
            if rss_third is None and elapsed >= args.seconds / 3:
                rss_third = seg.status("VmRSS")
            if len(samples) < elapsed:
                samples.append(seg.status("VmRSS"))
            ahead = flood_sent / args.rate - elapsed
            if ahead > 0:
                time.sleep(ahead)
        storm_time = time.monotonic() - start
        if not seg.alive():
            failures.append("the router ended during the storm")
        else:
            # Let the queue drain and the neighbours speak once more, then look.
            settle = time.monotonic() + 3
            while time.monotonic() < settle:
                neighbours_speak(time.monotonic(), state)
                watch.take(seg.receive())
                time.sleep(0.05)
            rss_after, hwm_after = seg.status("VmRSS"), seg.status("VmHWM")
            log = seg.log()
            if "Adjacency down %d.%d " % NEIGHBOUR in log:
                failures.append("the neighbour's adjacency went down during the storm")
            if "Adjacency down %d.%d " % END_NODE in log:
                failures.append("the end node's adjacency went down during the storm")
            for d in watch.deviations:
                failures.append("during the storm: " + d)
            if not watch.lists_neighbour:
                failures.append("the router's last hello does not list the neighbour")
            # The full table goes out every 180 s; ask for the rows we watch by
            # changing nothing and reading what was last advertised.
            expect_routes("after the storm")
            forward_check("after the storm")
            growth = rss_after - (rss_third if rss_third and rss_third > 0 else rss_before)
            print("storm: %d flood frames in %.1f s (%.0f frames/s), %d frames from the router"
                  % (flood_sent, storm_time, flood_sent / storm_time, watch.frames))
            print("storm: VmHWM before %d kB, after %d kB; VmRSS before %d kB, at a third %s kB, after %d kB"
                  % (hwm_before, hwm_after, rss_before, rss_third, rss_after))
            print("storm: VmRSS each second (kB): %s" % " ".join(str(s) for s in samples))
            # Flat: after the first third (tables full, caches warm) the
            # resident size may not keep climbing.
            if growth > 1024:
                failures.append("memory grew by %d kB during the last two thirds of the storm" % growth)
    finally:
        code = seg.stop()
    reports = sp.sanitizer_reports(seg.stderr())
    if reports:
        failures.append("sanitizer reports:\n" + seg.stderr()[-6000:])
    if code not in (0, None) and not failures:
        failures.append("exit status %s" % code)
    if "Shutdown complete" not in seg.log():
        failures.append("no \"Shutdown complete\" line after the stop request")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(seg.log()[-3000:])
        return 1
    print("storm: passed (%s)" % ("sanitizer build, no reports" if sanitized else "plain build"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
