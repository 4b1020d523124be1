#!/usr/bin/env python3
"""One norvane program in a network namespace of its own, with a bridge
circuit to "localhost" and a [dns] section naming a DNS server on 127.0.0.1,
which the test plays. A forger who has learnt the router's DNS port tries to
move the bridge peer to 127.0.0.66: from another address (127.0.0.2:53), and
from the server's own address with another question, another identifier, a
second answer to a query already answered, and a late answer to the query
before the last. None of that may move the peer or write a log line; the
server's genuine answer moves it to 127.0.0.5, and the router's hellos then
go there and never to the forger's address.
"""
import os
import shutil
import subprocess
import sys

from integ_support import (SKIP, Checks, DnsPlay, Namespace, dns_answer, dns_question, router_run, run_as_root,
                           socket_in, udp)

PEER_PORT = 47100
LOCAL_PORT = 47101
POLL = 6  # long enough for the forgeries against one query to be over before the next
CHANGED = f"Changed IP address for localhost:{PEER_PORT}"


def main(program):
    if shutil.which("ip") is None or subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        print("SKIP: `ip netns` is not available")
        return SKIP

    ns = Namespace(f"nvdns-{os.getpid()}")
    sockets = {}
    checks = Checks()
    check, failures = checks.check, checks.failures

    with router_run(program, "norvane-dns-", ns, checks, heading="---- router log ----", stream=sys.stderr) as run:
        for name, address in (("server", ("127.0.0.1", 53)), ("forger", ("127.0.0.2", 53)),
                              ("old", ("127.0.0.1", PEER_PORT)), ("new", ("127.0.0.5", PEER_PORT)),
                              ("evil", ("127.0.0.66", PEER_PORT))):
            sockets[name] = run.keep(socket_in(ns.name, lambda address=address: udp(address)))
        env = dict(os.environ)
        env.pop("NOTIFY_SOCKET", None)  # console mode: the log is the standard output
        run.start("[node]\naddress=1.20\n"
                  f"[bridge]\naddress=localhost:{PEER_PORT}\nport={LOCAL_PORT}\n"
                  f"[dns]\naddress=127.0.0.1\npoll={POLL}\n", output="console.log", env=env)
        log = run.log
        dns = DnsPlay(log, sockets)
        queries, received, pump, wait = dns.queries, dns.received, dns.pump, dns.wait

        if not check(wait(lambda: log.first("Main loop start") is not None, 10), "the router starts"):
            return 1
        check(wait(lambda: received["old"], 5), "its first hello goes to localhost, 127.0.0.1")
        if not check(wait(lambda: queries, POLL + 3), "a query reaches the DNS server within a poll period"):
            return 1
        first_id, asked, router = queries[0]
        check(asked == dns_question("localhost"), f"the query asks for localhost, A, IN ({asked.hex()})")
        genuine = dns_answer(first_id, asked, "127.0.0.5")
        forged = dns_answer(first_id, asked, "127.0.0.66")

        def quiet_after(what, datagrams, sender=sockets["server"]):
            """Sends the datagrams to the router's DNS port; no line may follow within half a second."""
            before = len(log.lines)
            for d in datagrams:
                sender.sendto(d, router)
            pump(0.5)
            lines = [line for _, line in log.lines[before:]]
            check(lines == [], f"{what}: no log line ({lines})")

        quiet_after("the answer from another address", [forged], sockets["forger"])
        quiet_after("an empty and an oversized datagram from another address", [b"", bytes(2000)],
                    sockets["forger"])
        quiet_after("another question", [dns_answer(first_id, dns_question("evil.example"), "127.0.0.66"),
                                          dns_answer(first_id, dns_question("localhost", 28), "127.0.0.66")])
        quiet_after("another identifier", [dns_answer(first_id ^ 0x0100, asked, "127.0.0.66"),
                                           dns_answer(first_id ^ 0x0001, asked, "127.0.0.66")])

        before = len(log.lines)
        sockets["server"].sendto(genuine, router)
        wait(lambda: log.first(CHANGED) is not None, 3)
        lines = [line for _, line in log.lines[before:]]
        check(lines == [CHANGED], f"the genuine answer moves the peer ({lines})")
        quiet_after("a second answer to the query already answered", [forged])

        # The next poll's query; the late answer to the first one is not taken.
        wait(lambda: any(q[0] != first_id for q in queries[1:]), 5 * POLL)
        late = [q for q in queries[1:] if q[0] != first_id]
        if check(late != [], "a later query has another identifier"):
            quiet_after("a late answer to the first query after the next poll", [forged])
            check(all(q[0] & 0xFF == first_id & 0xFF for q in queries), "every query names the same slot")

        # The bridge now sends to the genuine address only: the next hello
        # (every 15 s) reaches 127.0.0.5 and none ever reaches the forger's.
        moved_at = len(received["new"])
        check(wait(lambda: len(received["new"]) > moved_at, 20), "a hello reaches the new peer 127.0.0.5")
        check(received["evil"] == [], f"nothing reaches the forger's 127.0.0.66 ({len(received['evil'])})")
        text = log.all_text()
        check(text.count(CHANGED) == 1, f"one address change in the log:\n{text}")
        check("DNS response" not in text, "no DNS response line in the log")
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
    return checks.status("all checks passed")


if __name__ == "__main__":
    sys.exit(run_as_root(main, "network namespaces", tools=()))
