"""Two areas joined by Level 2 routers, with Level 1 routers inside. Traffic
between the areas leaves a Level 1 router toward its nearest Level 2 router
and follows the Level 2 routes; an area that nobody reaches sends the packet
back when asked, from the first Level 2 router."""

import e2e_support as e2e

#   E1 - A1(1.1, L1) -3- B1(1.2, L2) -3- B2(2.2, L2) -3- A2(2.1, L1) - E2
#          \                 |                /
#           10- C1(1.3, L2) -+------- 8 -----'          E3 on B1
TOPOLOGY = {
    "routers": {
        "A1": {"address": "1.1", "level": 1},
        "B1": {"address": "1.2", "level": 2},
        "C1": {"address": "1.3", "level": 2},
        "B2": {"address": "2.2", "level": 2},
        "A2": {"address": "2.1", "level": 1},
    },
    "links": [
        {"a": "A1", "b": "B1", "cost": 3},
        {"a": "A1", "b": "C1", "cost": 10},
        {"a": "B1", "b": "B2", "cost": 3},
        {"a": "C1", "b": "B2", "cost": 8},
        {"a": "B2", "b": "A2", "cost": 3},
    ],
    "endnodes": {
        "E1": {"address": "1.101", "router": "A1", "cost": 2},
        "E2": {"address": "2.101", "router": "A2", "cost": 2},
        "E3": {"address": "1.102", "router": "B1", "cost": 2},
    },
}

CONVERGE = 120


def links_of(net, tag):
    return sorted({where for where, _, _, p in e2e.data_frames(net) if p.data == e2e.data_tag(tag)
                   and where in net.relays})


def scenario(net, checks):
    e1, e2, e3 = net.endnode("E1"), net.endnode("E2"), net.endnode("E3")
    if not e2e.wait_adjacencies(net, checks):
        return
    station = e2e.netrun.station

    if not checks.check(e2e.send_until_delivered(e1, e2, "2.101", "converge", CONVERGE),
                        "E1 in area 1 reaches E2 in area 2"):
        return
    path = ["A1-B1", "B1-B2", "B2-A2"]
    packet, tag = e2e.send_until_settled(e1, e2, "2.101", "1 to 2", 30,
                                         lambda p, t: links_of(net, t) == path)
    checks.check(packet is not None and packet.visits == 4 and packet.flags == 0x06,
                 "through four routers, flags 0x06 (no return request added)", packet)
    checks.check(links_of(net, tag) == path,
                 "over A1-B1, B1-B2, B2-A2 within 30 s: the nearest Level 2 router and the "
                 "Level 2 route", links_of(net, tag))
    first_hop = [dst for where, dst, src, p in e2e.data_frames(net, "A1-B1")
                 if p.data == e2e.data_tag(tag) and src == station("1.1")]
    checks.check(first_hop == [station("1.2")], "A1 hands it to B1 (1.2), its nearest Level 2 "
                 "router, not to C1", [d.hex() for d in first_hop])

    # The routes the other way may settle a moment later.
    packet, tag = e2e.send_until_settled(e2, e1, "1.101", "2 to 1", 30,
                                         lambda p, t: links_of(net, t) == path)
    checks.check(packet is not None and packet.visits == 4, "E2 reaches E1 through four routers",
                 packet)
    checks.check(links_of(net, tag) == path, "back over the same links within 30 s",
                 links_of(net, tag))

    packet = e2e.send_until_delivered(e3, e2, "2.101", "3 to 2", 10)
    checks.check(packet is not None and packet.visits == 3,
                 "E3 on Level 2 router B1 reaches E2 through three routers", packet)

    # Area 5 exists nowhere: B1 returns the packet when asked.
    e1.drain()
    data = e2e.data_tag("to area 5")
    e1.send_data("5.1", data, return_request=True)
    back = e1.receive(timeout=5, match=lambda p: p.data == data)
    checks.check(back is not None and back.flags == 0x16 and
                 (back.source, back.destination) == ("5.1", "1.101") and back.visits == 3,
                 "a packet for unreachable area 5 with the return request comes back with flags "
                 "0x16, addresses exchanged, after A1, B1 and A1 again", back)
    # Without the request the Level 2 router drops it, silently. One sent after
    # it with the request shows when B1 has dealt with it.
    e3.drain()
    before = len(net.log_lines("B1"))
    dropped = e2e.data_tag("to area 5, no return")
    e3.send_data("5.1", dropped)
    after = e2e.data_tag("to area 5, after")
    e3.send_data("5.1", after, return_request=True)
    back, first = e2e.collect_until(e3, after, 10)
    if checks.check(back is not None, "one sent after it from E3, with the request, comes back"):
        checks.check(not first, "without the request, sent from E3 on B1, it does not come back",
                     first)
    checks.check(not e2e.on_links(net, dropped), "B1 passes it on to no one",
                 e2e.on_links(net, dropped))
    lines = e2e.packet_lines(net.log_lines("B1")[before:])
    checks.check(not lines, "and B1 logs nothing about it", lines)
    # A forwarded packet keeps its sender's return request and gains none, so
    # one that A1 passed on without it is dropped by B1, not returned.
    e1.drain()
    e1.send_data("5.1", e2e.data_tag("via A1, no return"))
    back = e1.receive(timeout=5, match=lambda p: p.data == e2e.data_tag("via A1, no return"))
    checks.check(back is None,
                 "one sent without the request through A1 does not come back from B1", back)

if __name__ == "__main__":
    e2e.run(scenario, TOPOLOGY)
