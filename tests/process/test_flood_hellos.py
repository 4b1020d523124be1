"""A flood of routing messages must not silence the router: a running router
on a bridge circuit gets, from its one neighbour router (1.20), Level 1
routing messages of 740 unreachable entries each, thousands a second, for
40 seconds. Its hellos (every 15 s) must keep coming the whole time, and the
neighbour, which keeps saying hello through the same flood, must stay up.

Options: --norvane PATH, --seconds N (flood length, default 40), --rate N
(messages per second, default 4000).
"""
import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import storm_peer as sp  # noqa: E402

NEIGHBOUR = (1, 20)


def own_hello(f):
    """Whether a frame the router sent is one of its router hellos."""
    if len(f) < 17 or f[12:14] != b"\x60\x03" or f[6:12] != sp.node_mac(*sp.OWN):
        return False
    n = struct.unpack_from("<H", f, 14)[0]
    return n > 0 and f[16] == 0x0B


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--norvane", required=True)
    ap.add_argument("--seconds", type=float, default=40)
    ap.add_argument("--rate", type=float, default=4000)
    args = ap.parse_args()

    seg = sp.Segment(os.path.abspath(args.norvane))
    hello = sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR),
                     sp.router_hello(*NEIGHBOUR, 1, 32, 15, [(sp.OWN[0], sp.OWN[1], 0x80 | 64)]))
    flood = sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR),
                     sp.routing_message(7, *NEIGHBOUR, 100, [sp.UNREACHABLE] * 740))
    failures = []
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and seg.alive() and "Adjacency up 1.20 " not in seg.log():
            seg.send(hello)
            seg.receive()
            time.sleep(0.5)
        if "Adjacency up 1.20 " not in seg.log():
            print(seg.log()[-3000:])
            print("FAIL: the neighbour did not come up")
            return 1

        start = time.monotonic()
        hellos = []       # seconds into the flood at which a hello of ours arrived
        next_hello = 0.0  # the neighbour's own hellos, every 5 s
        sent = 0
        batch = max(1, int(args.rate / 200))
        while seg.alive():
            elapsed = time.monotonic() - start
            if elapsed >= args.seconds:
                break
            if elapsed >= next_hello:
                seg.send(hello)
                next_hello += 5
            for _ in range(batch):
                seg.send(flood)
            sent += batch
            hellos += [elapsed for f in seg.receive() if own_hello(f)]
            ahead = sent / args.rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)
        flood_time = time.monotonic() - start
        print("flood: %d messages of 740 entries in %.1f s; our hellos at %s"
              % (sent, flood_time, ", ".join("%.1f" % h for h in hellos)))

        if not seg.alive():
            failures.append("the router ended during the flood")
        # Hellos are due every 15 s: over the flood at least two must come,
        # and none of the gaps (from the start, to the end) may pass 25 s.
        if len(hellos) < 2:
            failures.append("only %d hellos of ours during %.0f s of flood" % (len(hellos), flood_time))
        marks = [0.0] + hellos + [flood_time]
        gap = max(b - a for a, b in zip(marks, marks[1:]))
        if gap > 25:
            failures.append("%.1f s without a hello of ours during the flood" % gap)
        if "Adjacency down 1.20 " in seg.log():
            failures.append("the neighbour's adjacency went down during the flood")
    finally:
        code = seg.stop()
    return seg.verdict(code, failures)


if __name__ == "__main__":
    sys.exit(main())
