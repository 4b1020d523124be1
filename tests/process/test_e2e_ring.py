"""Five Level 1 routers in a ring. Traffic from R1 to R3 takes the short way
through R2; when R2 dies without a word (SIGKILL), R1's adjacency to it expires
after three hello periods and the traffic takes the long way through R5 and R4.
No packet circulates meanwhile: every data frame on the wire stays within the
visit limits, and a packet that reached the limit is dropped with its line."""

import signal
import time

import e2e_support as e2e

TOPOLOGY = {
    "routers": {"R%d" % i: {"address": "1.%d" % i, "level": 1} for i in range(1, 6)},
    "links": [{"a": "R%d" % i, "b": "R%d" % (i % 5 + 1), "cost": 3} for i in range(1, 6)],
    "endnodes": {
        "E1": {"address": "1.101", "router": "R1", "cost": 2},
        "E3": {"address": "1.103", "router": "R3", "cost": 2},
    },
}

CONVERGE = 90
EXPIRY = 3 * 15  # the adjacency's listen time, three hello periods


def tags_on(net, link, tag):
    return [p for _, _, _, p in e2e.data_frames(net, link) if p.data == e2e.data_tag(tag)]


def scenario(net, checks):
    e1, e3 = net.endnode("E1"), net.endnode("E3")
    if not e2e.wait_adjacencies(net, checks):
        return
    packet = e2e.send_until_delivered(e1, e3, "1.103", "short way", CONVERGE)
    if not checks.check(packet is not None, "E1's packet reaches E3 once the ring has converged"):
        return
    packet, tag = e2e.send_until_settled(e1, e3, "1.103", "short way 2", 30,
                                         lambda p, t: p.visits == 3)
    checks.check(packet is not None and packet.visits == 3,
                 "within 30 s it takes the short way: three routers", packet)
    checks.check(tags_on(net, "R1-R2", tag) and tags_on(net, "R2-R3", tag),
                 "and crosses R1-R2 and R2-R3")
    checks.check(not tags_on(net, "R5-R1", tag), "not R5-R1")

    killed = time.time()
    net.stop_router("R2", sig=signal.SIGKILL)

    # Keep sending; each packet has its own tag so its path can be traced.
    delivered = None
    sent = []
    deadline = killed + EXPIRY + 45
    while time.time() < deadline and delivered is None:
        tag = "after cut %d" % len(sent)
        sent.append(tag)
        e1.send_data("1.103", e2e.data_tag(tag))
        delivered = e3.receive(timeout=2, match=lambda p: p.data.startswith(e2e.data_tag("after")))
    down_seen = [l for l in net.log_lines("R1") if l.startswith("Adjacency down 1.2 ")]
    rerouted = time.time()
    checks.check(bool(down_seen), "R1 logs its adjacency to 1.2 down", net.log_lines("R1")[-5:])
    checks.check(delivered is not None, "traffic reaches E3 again after the cut")
    if delivered is None:
        return
    print("     rerouted %.0f s after the kill" % (rerouted - killed))
    checks.check(rerouted - killed > EXPIRY - 16,
                 "only once the adjacency could have expired (more than %d s)" % (EXPIRY - 16),
                 "%.0f s" % (rerouted - killed))
    e3.drain()
    packet, tag = e2e.send_until_settled(e1, e3, "1.103", "long way", 30,
                                         lambda p, t: p.visits == 4)
    checks.check(packet is not None and packet.visits == 4,
                 "within 30 s it takes the long way: four routers", packet)
    checks.check(all(tags_on(net, l, tag) for l in ("R5-R1", "R4-R5", "R3-R4")),
                 "through R5 and R4")

    # No loops: nothing on the wire beyond the limits; every packet that reached
    # the limit without being delivered was dropped with its line.
    frames = e2e.data_frames(net)
    over = [p for _, _, _, p in frames
            if (p.flags & 0x10 and p.visits > 62) or (not p.flags & 0x10 and p.visits > 31)]
    checks.check(not over, "no data frame on the wire exceeds the visit limits", over[:3])
    at_limit = {p.data for _, _, _, p in frames if not p.flags & 0x10 and p.visits == 31}
    drops = sum(net.log(name).count("Dropping looping message") for name in net.routers)
    checks.check(drops >= len(at_limit), "every packet that reached 31 visits was dropped with "
                 "its line", "%d at the limit, %d lines" % (len(at_limit), drops))


if __name__ == "__main__":
    e2e.run(scenario, TOPOLOGY)
