"""Three Level 1 routers in a chain, an end node at each end: packets cross in
long format with one visit per router, unreachable ones come back only on
request, and the visit limits stop packets at the router that counts too many."""

import e2e_support as e2e

TOPOLOGY = {
    "routers": {
        "A": {"address": "1.1", "level": 1},
        "B": {"address": "1.2", "level": 1},
        "C": {"address": "1.3", "level": 1},
    },
    "links": [{"a": "A", "b": "B", "cost": 3}, {"a": "B", "b": "C", "cost": 3}],
    "endnodes": {
        "E1": {"address": "1.101", "router": "A", "cost": 2},
        "E2": {"address": "1.102", "router": "C", "cost": 2},
    },
}

CONVERGE = 90  # seconds: adjacencies need up to one hello period, routes a few updates


def scenario(net, checks):
    e1, e2 = net.endnode("E1"), net.endnode("E2")
    if not e2e.wait_adjacencies(net, checks):
        return

    packet = e2e.send_until_delivered(e1, e2, "1.102", "converge", CONVERGE, visits=5)
    if not checks.check(packet is not None, "E1's packet reaches E2 once the chain has converged"):
        return
    checks.check(packet.long, "it arrives in long format", packet)
    checks.check(packet.flags == 0x06, "with flags 0x06", "0x%02X" % packet.flags)
    checks.check(packet.data == e2e.data_tag("converge"), "with the data unchanged", packet.data)
    checks.check(packet.visits == 8, "with the visit count raised by one per router (5 -> 8)",
                 packet.visits)
    checks.check((packet.source, packet.destination) == ("1.101", "1.102"),
                 "with its source and destination", packet)
    checks.check(packet.frame_source == e2e.netrun.station("1.3"),
                 "handed over by the last router, 1.3", packet.frame_source.hex())

    # The other way, sent in long format with the intra-Ethernet bit.
    back = e2e.send_until_delivered(e2, e1, "1.101", "reverse", 10, long_format=True, flags=0x26,
                                    visits=1)
    checks.check(back is not None and back.flags == 0x06 and back.visits == 4,
                 "a long packet from E2 reaches E1 with flags 0x06 and 3 more visits", back)

    # Unreachable destination, return requested: back to E1, addresses exchanged.
    e1.drain()
    data = e2e.data_tag("return me")
    e1.send_data("1.200", data, return_request=True, visits=2)
    returned = e1.receive(timeout=5, match=lambda p: p.data == data)
    checks.check(returned is not None, "a packet for unreachable 1.200 with the return request "
                                       "comes back to E1")
    if returned:
        checks.check(returned.flags == 0x16, "returned with flags 0x16", "0x%02X" % returned.flags)
        checks.check((returned.source, returned.destination) == ("1.200", "1.101"),
                     "with source and destination exchanged", returned)
        checks.check(returned.visits == 3, "counted once by the router that returned it",
                     returned.visits)

    # Each packet below that must vanish is followed by one that must arrive on
    # the same path: once that one is in, the routers have dealt with the first.
    e1.drain()
    e2.drain()
    before = {name: len(net.log_lines(name)) for name in net.routers}

    # Without the request, a packet for unreachable 1.200 is dropped at A.
    dropped = e2e.data_tag("drop me")
    e1.send_data("1.200", dropped)
    after = e2e.data_tag("after drop me")
    e1.send_data("1.200", after, return_request=True)
    back, first = e2e.collect_until(e1, after, 10)
    if checks.check(back is not None, "a packet for 1.200 sent after it, with the request, comes "
                                      "back"):
        checks.check(not first, "without the return request, nothing comes back", first)
    checks.check(not e2e.on_links(net, dropped), "and A passes nothing on",
                 e2e.on_links(net, dropped))

    # A packet for router B itself: A hands it to B, which delivers nothing and
    # drops it, though it asked to come back.
    for_b = e2e.data_tag("for B")
    e1.send_data("1.2", for_b, return_request=True)
    after = e2e.data_tag("after for B")
    e1.send_data("1.102", after)
    crossed = e2.receive(timeout=10, match=lambda p: p.data == after)
    checks.check(crossed is not None, "a packet for E2 sent after it crosses B")
    station = e2e.netrun.station
    handed = e2e.on_links(net, for_b)
    checks.check(handed == [("A-B", station("1.2"), station("1.1"))],
                 "A hands the packet for 1.2 to B, and B passes it on to no one",
                 [(w, d.hex(), s.hex()) for w, d, s in handed])
    came_back = [p for p in e1.drain() if p.data == for_b]
    checks.check(not came_back, "the packet for router B does not come back", came_back)

    new_lines = {n: e2e.packet_lines(net.log_lines(n)[before[n]:]) for n in net.routers}
    checks.check(not any(new_lines.values()), "no router logs a line about either packet",
                 new_lines)

    # Visit limits: 29 leaves A as 30, B as 31; C drops it as 32. The packet
    # sent last shows when C has dealt with the two before it.
    before_c = len(net.log_lines("C"))
    e2.drain()
    e1.send_data("1.102", e2e.data_tag("loop"), visits=29)
    e1.send_data("1.102", e2e.data_tag("return loop"), long_format=True, flags=0x16, visits=60)
    e1.send_data("1.102", e2e.data_tag("just in time"), visits=28)
    ok, first = e2e.collect_until(e2, e2e.data_tag("just in time"), 10)
    checks.check(ok is not None and ok.visits == 31, "a packet arriving with 31 visits is", ok)
    got = {p.data for p in first + e2.drain()}
    checks.check(e2e.data_tag("loop") not in got, "a packet that would arrive with 32 visits is "
                                                  "not delivered")
    checks.check(e2e.data_tag("return loop") not in got,
                 "a returning packet that would arrive with 63 visits is not delivered")
    both = lambda: [l for l in net.log_lines("C")[before_c:] if l.startswith("Dropping looping")]
    net.wait_for(lambda: len(both()) >= 2, 5)
    lines_c = net.log_lines("C")[before_c:]
    checks.check(lines_c.count("Dropping looping message") == 1,
                 "router C logs the looping message once", lines_c)
    checks.check(lines_c.count("Dropping looping return message") == 1,
                 "router C logs the looping return message once", lines_c)
    for name in ("A", "B"):
        checks.check(not any("looping" in l for l in net.log_lines(name)),
                     "router %s drops nothing as looping" % name)


if __name__ == "__main__":
    e2e.run(scenario, TOPOLOGY)
