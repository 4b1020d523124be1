"""Three Level 1 norvane programs in a chain A - B - C over loopback bridges:
each advertises the other two with the right hops and costs, except back
toward the neighbour its route leads through, where the route is told
unreachable; and when B stops, A and C advertise each other unreachable. A and
C each have one more bridge with nobody at the far end, on which their own
routes are seen as they are."""

import sys

from routing_relay import UNREACHABLE, Network, check_checksums, parse_args


def main():
    args = parse_args()
    net = Network(args.norvane)
    ab = net.link("A-B")
    bc = net.link("B-C")
    a_watch = net.link("A-watch")
    c_watch = net.link("C-watch")
    net.start("A", "1.1", 1, [ab.bridge_section(0, 3), a_watch.bridge_section(0, 1)])
    net.start("B", "1.2", 1, [ab.bridge_section(1, 3), bc.bridge_section(0, 4)])
    net.start("C", "1.3", 1, [bc.bridge_section(1, 4), c_watch.bridge_section(0, 1)])
    try:
        net.require_hellos(25)

        # (link, sender, level, node, (hops, cost)) as seen in the routing
        # messages. Toward the router a route leads through it is unreachable.
        converged = [
            ("A-B", "1.1", 1, 1, (0, 0)),
            ("A-B", "1.1", 1, 2, UNREACHABLE),
            ("A-B", "1.1", 1, 3, UNREACHABLE),
            ("A-watch", "1.1", 1, 2, (1, 3)),
            ("A-watch", "1.1", 1, 3, (2, 7)),
            ("A-B", "1.1", 1, 0, UNREACHABLE),
            ("A-B", "1.2", 1, 1, UNREACHABLE),
            ("A-B", "1.2", 1, 2, (0, 0)),
            ("A-B", "1.2", 1, 3, (1, 4)),
            ("B-C", "1.2", 1, 1, (1, 3)),
            ("B-C", "1.2", 1, 3, UNREACHABLE),
            ("B-C", "1.3", 1, 1, UNREACHABLE),
            ("B-C", "1.3", 1, 2, UNREACHABLE),
            ("C-watch", "1.3", 1, 1, (2, 7)),
            ("C-watch", "1.3", 1, 2, (1, 4)),
            ("B-C", "1.3", 1, 3, (0, 0)),
            ("B-C", "1.3", 1, 1000, UNREACHABLE),
        ]
        missing = net.wait_for(converged, 60)
        if missing:
            net.report_failure("the chain did not converge", missing)
            return 1
        print("chain converged")

        net.stop("B")
        gone = [
            ("A-watch", "1.1", 1, 2, UNREACHABLE),
            ("A-watch", "1.1", 1, 3, UNREACHABLE),
            ("A-B", "1.1", 1, 1, (0, 0)),
            ("C-watch", "1.3", 1, 1, UNREACHABLE),
            ("C-watch", "1.3", 1, 2, UNREACHABLE),
            ("B-C", "1.3", 1, 3, (0, 0)),
        ]
        missing = net.wait_for(gone, 90)
        if missing:
            net.report_failure("A and C still advertise routes through the stopped B", missing)
            return 1
        print("A and C advertise each other unreachable")
        if any(m.level == 2 for _, m in net.messages):
            print("FAIL: a Level 1 router sent a Level 2 routing message")
            return 1
        return 0 if check_checksums(net) else 1
    finally:
        net.close()


if __name__ == "__main__":
    sys.exit(main())
