#!/usr/bin/env python3
"""[dns] without an address: the router asks the first IPv4 name server of
/etc/resolv.conf, here the namespace's own (/etc/netns/NS/resolv.conf, which
`ip netns exec` puts over /etc/resolv.conf; an IPv6 server before it is
passed over). The test plays that server on 127.0.0.1:53 and answers each
poll for the bridge peer "peer.test" with two A records:
  - the current address among them, first or second: the peer stays;
  - two new addresses: the peer moves once, to the first, "Changed IP
    address" logged once, and the router's hellos go there;
  - the same two in the other order: the peer stays.
"""
import os
import sys

from integ_support import Checks, DnsPlay, Namespace, dns_answer, router_run, run_as_root, socket_in, udp

PEER_PORT = 47200
LOCAL_PORT = 47201
POLL = 1
CHANGED = f"Changed IP address for peer.test:{PEER_PORT}"

# (what, the two addresses of the answer, whether the peer moves)
ANSWERS = [
    ("the current address first", ("127.0.0.1", "127.0.0.2"), False),
    ("the current address second", ("127.0.0.2", "127.0.0.1"), False),
    ("two new addresses", ("127.0.0.3", "127.0.0.4"), True),
    ("the same two, rotated", ("127.0.0.4", "127.0.0.3"), False),
]


def main(program):
    ns = Namespace(f"nvres-{os.getpid()}")
    etc = f"/etc/netns/{ns.name}"
    sockets = {}
    checks = Checks()
    check, failures = checks.check, checks.failures
    with router_run(program, "norvane-resolver-", ns, checks, heading="---- router log ----",
                    stream=sys.stderr) as run:
        os.makedirs(etc)
        run.removals.append(etc)
        with open(os.path.join(etc, "resolv.conf"), "w") as f:
            f.write("# the namespace's resolver\nsearch test\nnameserver fe80::1\nnameserver 127.0.0.1\n"
                    "nameserver 127.0.0.9\n")
        with open(os.path.join(etc, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n127.0.0.1 peer.test\n")
        sockets["server"] = run.keep(socket_in(ns.name, lambda: udp(("127.0.0.1", 53))))
        for last in (1, 2, 3, 4):
            address = f"127.0.0.{last}"
            sockets[address] = run.keep(socket_in(ns.name, lambda a=address: udp((a, PEER_PORT))))
        env = dict(os.environ)
        env.pop("NOTIFY_SOCKET", None)
        run.start(f"[node]\naddress=1.20\n[bridge]\naddress=peer.test:{PEER_PORT}\nport={LOCAL_PORT}\n"
                  f"[dns]\npoll={POLL}\n", output="console.log", env=env)
        log = run.log
        dns = DnsPlay(log, sockets)
        queries, pump, wait = dns.queries, dns.pump, dns.wait

        if not check(wait(lambda: log.first("Main loop start") is not None, 10), "the router starts",
                     log.all_text()):
            return 1
        check(log.first("DNS server from /etc/resolv.conf: 127.0.0.1") is not None,
              "the server is the first IPv4 name server of resolv.conf", log.all_text())
        for what, addresses, moves in ANSWERS:
            answered = len(queries)
            if not check(wait(lambda: len(queries) > answered, 3 * POLL + 3), what + ": a query comes"):
                return 1
            ident, asked, router = queries[-1]
            before = len(log.lines)
            sockets["server"].sendto(dns_answer(ident, asked, *addresses), router)
            pump(0.5)
            lines = [line for _, line in log.lines[before:] if not line.startswith("Handle for")]
            check(lines == ([CHANGED] if moves else []), what + f": {'one change' if moves else 'no change'} logged",
                  lines)
        # The router's hellos (every 15 s) now go to the first new address.
        def hellos():  # datagrams the router sent to each peer address
            return {a: len(d) for a, d in dns.received.items()}

        sent = hellos()
        check(wait(lambda: hellos()["127.0.0.3"] > sent["127.0.0.3"], 20), "a hello reaches 127.0.0.3")
        counts = hellos()
        check(counts["127.0.0.2"] == 0 and counts["127.0.0.4"] == 0, f"none reaches the others ({counts})")
        check(log.all_text().count(CHANGED) == 1, "one address change in all", log.all_text())
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
    return checks.status("all checks passed")


if __name__ == "__main__":
    sys.exit(run_as_root(main, "network namespaces", tools=()))
