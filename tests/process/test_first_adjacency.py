#!/usr/bin/env python3
"""Two routers, 1.1 running and 1.2 started later, on one circuit: a bridge on
loopback, then an Ethernet over a veth pair. A router hello goes out at once
when a router adjacency is made or comes up, so both log "Adjacency up" well
within one hello period (15 s) of 1.2's start, instead of waiting for the
periodic hellos. Prints the times it measured (the README gives them)."""
import os
import sys
import time

import e2e_support as e2e

netrun = e2e.netrun

TOPOLOGY = {
    "routers": {"A": {"address": "1.1", "level": 1}, "B": {"address": "1.2", "level": 1}},
    "links": [{"a": "A", "b": "B", "cost": 3}],
}
HELLO_PERIOD = 15
# Both are up after two hellos, each sent at once: far below one period.
BOUND = HELLO_PERIOD / 2


def first_line_time(net, name, text, deadline):
    """Monotonic time at which the log of name first held text, polled every 10 ms; None by the deadline."""
    while time.monotonic() < deadline:
        if text in net.log(name):
            return time.monotonic()
        time.sleep(0.01)
    return None


def measure(program, netns, checks, kind):
    net = netrun.Network(TOPOLOGY, program, netns=netns)
    start_router = net.start_router
    net.start_router = lambda name: start_router(name) if name == "A" else None
    ok = False
    try:
        net.start()
        net.start_router = start_router
        if not checks.check(net.wait_log("A", "Main loop start", 10), f"{kind}: 1.1 runs"):
            return None
        # 1.1's hello of start-up has gone; its next periodic one is 15 s away.
        time.sleep(2.0)
        started = time.monotonic()
        net.start_router("B")
        deadline = started + HELLO_PERIOD + 5
        times = {}
        for name, other in (("A", "1.2"), ("B", "1.1")):
            seen = first_line_time(net, name, f"Adjacency up {other} ", deadline)
            times[name] = None if seen is None else round(seen - started, 3)
        both = None if None in times.values() else max(times.values())
        ok = checks.check(both is not None and both < BOUND,
                          f"{kind}: both adjacencies up within {BOUND} s of 1.2's start "
                          f"(1.1 after {times['A']}, 1.2 after {times['B']} s)")
        return both
    finally:
        net.stop()
        if not ok:
            for name in net.routers:
                print(f"--- log of {name}\n" + net.log(name, stamps=True))
        net.cleanup()


def main():
    args = e2e.parse_args()
    if os.geteuid() != 0:
        print("SKIP: Ethernet over veth pairs needs root")
        return e2e.SKIP
    checks = e2e.Checks()
    for kind, netns in (("bridge on loopback", False), ("Ethernet over a veth pair", True)):
        both = measure(args.norvane, netns, checks, kind)
        if both is not None:
            print(f"{kind}: from 1.2's start to 'Adjacency up' on both: {both:.2f} s")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
