"""Two Level 2 norvane programs of areas 1 and 2 on one loopback bridge, with a
Level 1 program behind the area 1 router: the Level 2 routers exchange Level 2
routing messages, are attached and advertise node 0 at hops 0, cost 0; the
Level 1 program finds the way out of its area through its Level 2 router.
Toward the router a route leads through, the route is told unreachable; the
area 2 router and the Level 1 program each have one more bridge with nobody
at the far end, on which their routes are seen as they are."""

import sys

from routing_relay import UNREACHABLE, Network, check_checksums, parse_args


def main():
    args = parse_args()
    net = Network(args.norvane)
    inner = net.link("1.5-1.1")
    between = net.link("1.1-2.1")
    l1_watch = net.link("1.5-watch")
    y_watch = net.link("2.1-watch")
    net.start("L1", "1.5", 1, [inner.bridge_section(0, 2), l1_watch.bridge_section(0, 1)])
    net.start("X", "1.1", 2, [inner.bridge_section(1, 2), between.bridge_section(0, 5)])
    net.start("Y", "2.1", 2, [between.bridge_section(1, 5), y_watch.bridge_section(0, 1)])
    try:
        net.require_hellos(25)
        expected = [
            ("1.1-2.1", "1.1", 2, 1, (0, 0)),
            ("1.1-2.1", "1.1", 2, 2, UNREACHABLE),  # through 2.1
            ("1.5-1.1", "1.1", 2, 2, (1, 5)),
            ("1.1-2.1", "1.1", 2, 3, UNREACHABLE),
            ("1.1-2.1", "2.1", 2, 1, UNREACHABLE),  # through 1.1
            ("2.1-watch", "2.1", 2, 1, (1, 5)),
            ("1.1-2.1", "2.1", 2, 2, (0, 0)),
            ("1.1-2.1", "2.1", 2, 63, UNREACHABLE),
            # Attached: each Level 2 router is its area's nearest Level 2 router.
            ("1.1-2.1", "1.1", 1, 0, (0, 0)),
            ("1.1-2.1", "2.1", 1, 0, (0, 0)),
            ("1.5-1.1", "1.1", 1, 0, (0, 0)),
            ("1.5-1.1", "1.1", 1, 5, UNREACHABLE),  # through 1.5 itself
            ("1.1-2.1", "1.1", 1, 5, (1, 2)),
            # The Level 1 router reaches other areas one hop away, through 1.1.
            ("1.5-1.1", "1.5", 1, 0, UNREACHABLE),
            ("1.5-1.1", "1.5", 1, 1, UNREACHABLE),
            ("1.5-watch", "1.5", 1, 0, (1, 2)),
            ("1.5-watch", "1.5", 1, 1, (1, 2)),
        ]
        missing = net.wait_for(expected, 60)
        if missing:
            net.report_failure("the areas did not join", missing)
            return 1
        print("areas joined")
        if any(src == "1.5" and m.level == 2 for _, m in net.messages for src in [m.source]):
            print("FAIL: the Level 1 router sent a Level 2 routing message")
            return 1
        return 0 if check_checksums(net) else 1
    finally:
        net.close()


if __name__ == "__main__":
    sys.exit(main())
