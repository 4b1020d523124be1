"""Soak: the real program (the sanitizer build when one is found) on a bridge
circuit whose segment holds 48 routers and 1255 end-node stations, more than
either part of the adjacency table can hold, coming and going with short
listen times, for a bounded real time. Then the service stop request.

It passes when no sanitizer reports anything (LeakSanitizer runs at the
exit), the shutdown completes, and the log's adjacency lines tell a
consistent story: each station alternates up and down, no slot holds two
stations at once, never more than 33 routers or 1024 end nodes are up, and
the shutdown brings down exactly the adjacencies that were up.

    python3 tests/soak/soak_bridge.py --norvane build-sanitize/norvane [--seconds 300]
"""
import argparse
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "process"))
import storm_peer as sp  # noqa: E402

LINE = re.compile(r"Adjacency (up|down) (\d+)\.(\d+) \(Slot (\d+)\)")


def check_log(log):
    faults = []
    up = {}      # station -> slot
    slots = {}   # slot -> station
    most_routers = most_endnodes = 0
    shutdown_at = log.find("Main loop terminated")
    downs_at_shutdown = 0
    up_at_shutdown = None
    for m in LINE.finditer(log):
        kind, station, slot = m.group(1), (int(m.group(2)), int(m.group(3))), int(m.group(4))
        if shutdown_at >= 0 and m.start() > shutdown_at and up_at_shutdown is None:
            up_at_shutdown = len(up)
        if kind == "up":
            if station in up:
                faults.append("%d.%d up twice" % station)
            if slot in slots:
                faults.append("slot %d up for %d.%d while it holds %d.%d" % ((slot,) + station + slots[slot]))
            up[station] = slot
            slots[slot] = station
        else:
            if up.get(station) != slot:
                faults.append("%d.%d down in slot %d, was up in %s" % (station + (slot, up.get(station))))
            up.pop(station, None)
            slots.pop(slot, None)
            if shutdown_at >= 0 and m.start() > shutdown_at:
                downs_at_shutdown += 1
        routers = sum(1 for s in slots if 17 <= s <= 50)
        most_routers = max(most_routers, routers)
        most_endnodes = max(most_endnodes, len(slots) - routers)
        if len(faults) > 20:
            break
    if most_routers > 33:
        faults.append("%d routers up at once" % most_routers)
    if most_endnodes > 1024:
        faults.append("%d end nodes up at once" % most_endnodes)
    if up:
        faults.append("%d adjacencies still up after the shutdown" % len(up))
    if up_at_shutdown is not None and downs_at_shutdown != up_at_shutdown:
        faults.append("%d up at the stop request, %d brought down" % (up_at_shutdown, downs_at_shutdown))
    return faults, most_routers, most_endnodes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--norvane", required=True)
    ap.add_argument("--seconds", type=float, default=float(os.environ.get("NORVANE_SOAK_SECONDS", 120)))
    args = ap.parse_args()
    binary = os.path.abspath(sp.find_binary(args.norvane))
    print("soak: program %s (%s)" % (binary, "sanitizer build" if sp.is_sanitized(binary) else "plain build"))
    rng = random.Random(11)
    seg = sp.Segment(binary, env=sp.SANITIZER_ENV)

    stations = []  # [mac-id bytes, payload maker, hello period, active until, silent until, next hello]
    for node in range(0, 1024):
        if node == sp.OWN[1] or 1000 <= node < 1008:
            continue
        stations.append({"id": sp.node_mac(1, node), "router": False, "t3": rng.choice([2, 3, 4])})
    for node in range(240):
        mac = bytearray(sp.node_mac(1, node))
        mac[0:4] = b"\xAB\x00\x00\x04"  # decodes to a distinct station of area 1
        stations.append({"id": bytes(mac), "router": False, "t3": rng.choice([2, 3, 4])})
    for i in range(48):
        area, node = (1, 1000 + i) if i < 8 else (2 + i % 3, 100 + i)
        stations.append({"id": sp.node_mac(area, node), "router": True, "area": area, "node": node,
                         "type": 2 if i < 8 else 1, "priority": rng.choice([5, 64, 100, 200]),
                         "t3": rng.choice([2, 3])})
    start = time.monotonic()
    for s in stations:
        s["active_until"], s["silent_until"], s["next"] = 0, start + rng.uniform(0, 5), 0

    def hello(s):
        if s["router"]:
            p = bytearray(sp.router_hello(s["area"], s["node"], s["type"], s["priority"], s["t3"],
                                          [(sp.OWN[0], sp.OWN[1], 0xC0)]))
        else:
            p = bytearray(sp.endnode_hello(0, 0, s["t3"]))
        p[4:10] = s["id"]
        return sp.frame(sp.ALL_ROUTERS, s["id"], bytes(p))

    hellos = 0
    try:
        while time.monotonic() - start < args.seconds and seg.alive():
            now = time.monotonic()
            for s in stations:
                if s["active_until"] <= now < s["silent_until"]:
                    continue
                if now >= s["silent_until"]:
                    s["active_until"] = now + rng.uniform(20, 60)
                    s["silent_until"] = s["active_until"] + rng.uniform(2, 6)
                    s["next"] = now
                if now >= s["next"]:
                    seg.send(hello(s))
                    hellos += 1
                    s["next"] = now + s["t3"] * rng.uniform(0.4, 0.9)
            seg.receive()
            time.sleep(0.05)
        rss = seg.status("VmRSS")
        hwm = seg.status("VmHWM")
        alive = seg.alive()
    finally:
        code = seg.stop()
    log = seg.log()
    faults, most_routers, most_endnodes = check_log(log)
    if not alive:
        faults.append("the router ended during the soak")
    if "Shutdown complete" not in log:
        faults.append("no \"Shutdown complete\" line")
    reports = sp.sanitizer_reports(seg.stderr())
    if reports:
        faults.append("sanitizer reports:\n" + seg.stderr()[-6000:])
    if code != 0:
        faults.append("exit status %s" % code)
    print("soak: %.0f s, %d hellos sent, %d adjacency lines; at most %d routers and %d end nodes up at once"
          % (args.seconds, hellos, len(LINE.findall(log)), most_routers, most_endnodes))
    print("soak: VmRSS %d kB, VmHWM %d kB at the end" % (rss, hwm))
    for f in faults:
        print("FAIL:", f)
    if faults:
        return 1
    print("soak: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
