"""Steps of the calendar clock must neither flood nor silence the router.

A running router on a bridge circuit, with a neighbour router (1.20) that
keeps saying hello, has its calendar clock shifted by libfaketime (the
steady clock left alone): one day forward, then back to an hour behind the
real time. After the step forward it must send no burst of hellos or routing
messages (the due timers are on the steady clock); after the step back its
hellos must keep coming every 15 s. The log's stamps follow the calendar
clock: a line logged after the step forward carries tomorrow's date.

Options: --norvane PATH. Needs Debian's faketime package.
"""
import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import storm_peer as sp  # noqa: E402

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
NEIGHBOUR = (1, 20)
END_NODE = (1, 30)


def own_messages(frames):
    """(hellos, routing messages) among the frames the router sent."""
    hellos = routing = 0
    for f in frames:
        if len(f) < 17 or f[12:14] != b"\x60\x03" or f[6:12] != sp.node_mac(*sp.OWN):
            continue
        if struct.unpack_from("<H", f, 14)[0] == 0:
            continue
        if f[16] == 0x0B:
            hellos += 1
        elif f[16] in (7, 9):
            routing += 1
    return hellos, routing


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--norvane", required=True)
    args = ap.parse_args()
    if not os.path.exists(FAKETIME):
        print("FAIL: %s is missing (tools/setup.sh installs the faketime package)" % FAKETIME)
        return 1

    offset_file = os.path.join(os.environ.get("TMPDIR", "/tmp"), "norvane-faketime-%d" % os.getpid())
    with open(offset_file, "w") as f:
        f.write("+0\n")

    def shift(offset):
        with open(offset_file, "w") as f:
            f.write(offset + "\n")

    seg = sp.Segment(os.path.abspath(args.norvane),
                     env={"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": offset_file,
                          "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"})
    hello = sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR),
                     sp.router_hello(*NEIGHBOUR, 1, 32, 15, [(sp.OWN[0], sp.OWN[1], 0x80 | 64)]))
    failures = []
    state = {"next": 0.0}

    def run_for(seconds, until=None):
        """Sends the neighbour's hellos every 5 s; returns what the router
        sent as (hellos, routing messages, seconds taken)."""
        start = time.monotonic()
        hellos = routing = 0
        while seg.alive() and time.monotonic() - start < seconds:
            if time.monotonic() >= state["next"]:
                seg.send(hello)
                state["next"] = time.monotonic() + 5
            h, m = own_messages(seg.receive())
            hellos += h
            routing += m
            if until and until(hellos):
                break
            time.sleep(0.05)
        return hellos, routing, time.monotonic() - start

    try:
        run_for(20, until=lambda _: "Adjacency up 1.20 " in seg.log())
        if "Adjacency up 1.20 " not in seg.log():
            print(seg.log()[-3000:])
            print("FAIL: the neighbour did not come up")
            return 1
        run_for(3)  # the table sent for the new adjacency goes out first

        # One day forward: at most the one hello of each kind that may fall
        # due anyway, and no more than one table's worth of routing messages.
        shift("+1d")
        tomorrow = time.strftime("%Y-%m-%d", time.localtime(time.time() + 86400))
        hellos, routing, _ = run_for(6)
        print("after +1d: %d hellos, %d routing messages in 6 s" % (hellos, routing))
        if hellos > 4 or routing > 40:
            failures.append("a burst after the step forward: %d hellos, %d routing messages in 6 s"
                            % (hellos, routing))
        seg.send(sp.frame(sp.ALL_ROUTERS, sp.node_mac(*END_NODE), sp.endnode_hello(*END_NODE, 30)))
        run_for(2, until=lambda _: "Adjacency up 1.30 " in seg.log())
        line = next((l for l in seg.log().splitlines() if "Adjacency up 1.30 " in l), "")
        if not line.startswith(tomorrow):
            failures.append("the log line after the step forward is not stamped %s: %r" % (tomorrow, line))

        # Back to an hour behind the real time: the hellos go on.
        shift("-1h")
        hellos, routing, took = run_for(45, until=lambda h: h >= 3)
        print("after -1h: %d hellos, %d routing messages in %.1f s" % (hellos, routing, took))
        if hellos < 3:
            failures.append("only %d hellos in %.0f s after the step back" % (hellos, took))
        if "Adjacency down" in seg.log():
            failures.append("an adjacency went down")
        if not seg.alive():
            failures.append("the router ended")
    finally:
        code = seg.stop()
        os.unlink(offset_file)
    return seg.verdict(code, failures)


if __name__ == "__main__":
    sys.exit(main())
