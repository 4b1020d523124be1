"""Scale: a network of real norvane processes started by tools/netrun.py from
a JSON topology (default tests/e2e/areas30.json: 30 routers in 6 areas, a
ring of five in each area through its Level 2 router, the Level 2 routers in
a ring with chords, an end node in each area). Every end node sends to every
other one, round after round, until a whole round arrives; after that a
second round must arrive whole too, through the expected number of routers.

The run prints how long the network took to converge (from the start of the
programs to the first whole round) and the CPU time all routers used.

Options: --norvane PATH, --topology FILE (e.g. a larger one), --keep.
"""
import argparse
import itertools
import os
import sys
import time

import e2e_support as e2e

TOPOLOGY = os.path.join(e2e.ROOT, "tests", "e2e", "areas30.json")
CONVERGE = 150
ROUND = 3.0  # seconds a round waits for its packets


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def fewest_routers(net, a, b):
    """Routers on the shortest path between two end nodes' routers."""
    by_address = {r.address: name for name, r in net.routers.items()}
    start, goal = by_address[net.endnode(a).router_address], by_address[net.endnode(b).router_address]
    links = net.topology["links"]
    seen, frontier, count = {start}, [start], 1
    while goal not in seen and frontier:
        frontier = [n for f in frontier for l in links for n in (l["a"], l["b"])
                    if f in (l["a"], l["b"]) and n not in seen]
        seen.update(frontier)
        count += 1
    return count


def one_round(net, tag):
    """Every end node sends to every other; the pairs whose packet arrived."""
    pairs = list(itertools.permutations(sorted(net.endnodes), 2))
    for e in net.endnodes.values():
        e.drain()
    for a, b in pairs:
        net.endnode(a).send_data(net.endnode(b).address, e2e.data_tag("%s %s>%s" % (tag, a, b)))
    arrived = {}
    end = time.time() + ROUND
    while time.time() < end and len(arrived) < len(pairs):
        for b in net.endnodes:
            for p in net.endnode(b).drain():
                for a in net.endnodes:
                    if p.data == e2e.data_tag("%s %s>%s" % (tag, a, b)):
                        arrived[(a, b)] = p
        time.sleep(0.05)
    return pairs, arrived


def scenario(net, checks, started):
    print("     %d routers in %d areas, %d links, %d end nodes"
          % (len(net.routers), len({r.address.split(".")[0] for r in net.routers.values()}),
             len(net.topology["links"]), len(net.endnodes)), flush=True)
    if not e2e.wait_adjacencies(net, checks, timeout=90):
        return
    adjacencies = time.monotonic() - started
    converged = None
    rounds = 0
    while time.monotonic() - started < CONVERGE:
        rounds += 1
        pairs, arrived = one_round(net, "round %d" % rounds)
        if len(arrived) == len(pairs):
            converged = time.monotonic() - started
            break
    if not checks.check(converged is not None, "a whole round of %d packets arrives within %d s"
                        % (len(pairs), CONVERGE), "%d of %d in the last round" % (len(arrived), len(pairs))):
        return
    cpu = sum(cpu_seconds(r.process.pid) for r in net.routers.values())
    print("     scale: %d routers: every adjacency up %.1f s after the start, every end node reaches "
          "every other %.1f s after the start (round %d); routers' CPU %.1f s in all"
          % (len(net.routers), adjacencies, converged, rounds, cpu), flush=True)

    # Converged means it stays so: the next round arrives whole, each packet
    # having visited no fewer routers than the shortest path holds.
    time.sleep(2)
    pairs, arrived = one_round(net, "check")
    checks.check(len(arrived) == len(pairs), "the next round arrives whole too",
                 sorted(set(pairs) - set(arrived))[:5])
    short = [(a, b, p.visits, fewest_routers(net, a, b)) for (a, b), p in arrived.items()
             if p.visits < fewest_routers(net, a, b)]
    checks.check(not short, "no packet visits fewer routers than the shortest path holds", short[:5])
    cpu = sum(cpu_seconds(r.process.pid) for r in net.routers.values())
    stopped = [name for name in net.routers if not net.running(name)]
    checks.check(not stopped, "every router is still running", stopped)
    print("     scale: routers' CPU %.1f s in all after %.0f s" % (cpu, time.monotonic() - started), flush=True)


def main():
    # The topology option is taken out before e2e's own command line.
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--topology", default=TOPOLOGY)
    known, rest = ap.parse_known_args()
    sys.argv = [sys.argv[0]] + rest
    started = time.monotonic()
    e2e.run(lambda net, checks: scenario(net, checks, started), known.topology)


if __name__ == "__main__":
    main()
