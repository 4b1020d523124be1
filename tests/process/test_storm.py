"""Storm: a running router (1.11) takes a flood of hostile frames, as fast as
this machine can send them, on two circuits at once - a bridge circuit and an
Ethernet circuit on a veth - while on a third circuit a real norvane router
(1.50) is its neighbour.

The bridge's segment also holds a scripted router (1.20, teaching 1.40 and
area 5) and an end node (1.30); behind the real neighbour, on a bridge of its
own, is an end node (1.60). The flood holds random and mutated frames of every
kind, Level 1 routing messages of 740 unreachable entries from an adjacent
router (far more than the router can work through), hellos from more routers
and end nodes than the adjacency table holds, and malformed frames whose log
lines must stay bounded (at most one a second per reason, circuit and
station, and no more in all than the log limit's table holds).

Through the storm: no adjacency of the neighbours goes down on either side,
the routes the router advertises for them never change, data still goes
through both routers to 1.60 and to the scripted neighbour, the router's
resident memory stays flat after the first third, the log writes at most one
packet-problem line a second per reason, and no sanitizer reports anything.
The run prints the frames sent, the rates and the router's CPU time.

Options: --norvane PATH (the neighbour runs it; the router under test runs
the sanitizer build when one is found, see storm_peer.find_binary),
--seconds N (storm length, default 60 or NORVANE_STORM_SECONDS),
--frames N (at least this many flood frames, default 10^6).
Needs root (network namespaces and a veth pair).
"""
# The flood keeps cores busy for a minute; the timing of tests beside it would suffer.
# ctest: RUN_SERIAL
import argparse
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import integ_support as integ  # noqa: E402
import storm_peer as sp  # noqa: E402

OWN = sp.OWN          # the router under test
NEIGHBOUR = (1, 20)   # scripted router on the bridge segment
END_NODE = (1, 30)    # scripted end node on the bridge segment
BEHIND = (1, 40)      # taught by 1.20: 1 hop, cost 2
FAR_AREA = 5          # taught by 1.20: 1 hop, cost 4
REAL = (1, 50)        # the real norvane neighbour
FAR_END = (1, 60)     # end node behind the real neighbour
HEAVY = (1, 900)      # adjacent router on the veth sending 740-entry messages
PRIORITY = 100        # 1.20; the flood's routers stay below it
REAL_PRIORITY = 120
HEAVY_PRIORITY = 110
B1_COST, B2_COST, B3_COST = 5, 4, 2

# Packet-problem lines; hex lines of dumps aside.
PROBLEMS = ("Router Hello message", "Endnode Hello message", "Invalid message length",
            "Routing message", "Invalid routing message", "Level 2 Routing Checksum error",
            "Ethernet payload length error", "Message format error",
            "Received message for unsupported", "Bad packet dump.", "Discarding unknown packet.",
            "Malformed ethernet packet", "Dropping looping")


def neighbour_routes():
    level1 = []
    for start in range(0, 1024, 32):
        entries = [sp.UNREACHABLE] * 32
        for n in range(start, start + 32):
            if n == NEIGHBOUR[1]:
                entries[n - start] = sp.entry(0, 0)
            elif n == BEHIND[1]:
                entries[n - start] = sp.entry(1, 2)
        level1.append(sp.routing_message(7, *NEIGHBOUR, start, entries))
    areas = [sp.UNREACHABLE] * 63
    areas[0] = sp.entry(0, 0)
    areas[FAR_AREA - 1] = sp.entry(1, 4)
    return level1, sp.routing_message(9, *NEIGHBOUR, 1, areas)


# What the router tells the bridge segment. The routes through 1.20 lead
# back onto that segment and are told there as unreachable; the data checks
# show that the router still has them.
TOLD_UNREACHABLE = (31, 1023)
WANT_NODE = {NEIGHBOUR[1]: TOLD_UNREACHABLE, END_NODE[1]: (1, B1_COST), BEHIND[1]: TOLD_UNREACHABLE,
             OWN[1]: (0, 0), REAL[1]: (1, B2_COST), FAR_END[1]: (2, B2_COST + B3_COST)}
WANT_AREA = {FAR_AREA: TOLD_UNREACHABLE, OWN[0]: (0, 0)}


class Watch:
    """What the router tells the bridge segment: its routing messages, its
    hellos and the data it forwards there."""

    def __init__(self):
        self.node, self.area = {}, {}
        self.lists_neighbour = None
        self.data = []
        self.frames = 0
        self.armed = False  # deviations count once the routes were right
        self.deviations = []

    def take(self, frames):
        for f in frames:
            self.frames += 1
            if len(f) < 16 or f[12:14] != b"\x60\x03":
                continue
            n = struct.unpack_from("<H", f, 14)[0]
            payload = f[16:16 + n]
            if not payload:
                continue
            flags = payload[0]
            if flags in (7, 9):
                parsed = sp.parse_routing(payload)
                if parsed is None or not sp.checksum_right(payload):
                    continue
                table, want = (self.node, WANT_NODE) if flags == 7 else (self.area, WANT_AREA)
                for start, entries in parsed[2]:
                    for i, e in enumerate(entries):
                        value = (e >> 10, e & 1023)
                        table[start + i] = value
                        w = want.get(start + i)
                        if self.armed and w is not None and value != w and len(self.deviations) < 20:
                            self.deviations.append("%s %d advertised as %s, expected %s"
                                                   % ("node" if flags == 7 else "area", start + i, value, w))
            elif flags == 0x0B and len(payload) >= 27:
                rs = payload[27:27 + payload[26]]
                macs = [rs[i:i + 6] for i in range(0, len(rs) - 6, 7)]
                self.lists_neighbour = sp.node_mac(*NEIGHBOUR) in macs
            elif flags & 1 == 0:
                self.data.append((f[0:6], payload))

    def routes_right(self):
        return (all(self.node.get(k) == v for k, v in WANT_NODE.items())
                and all(self.area.get(k) == v for k, v in WANT_AREA.items()))

    def wrong_routes(self):
        out = ["node %d advertised as %s, expected %s" % (k, self.node.get(k), v)
               for k, v in WANT_NODE.items() if self.node.get(k) != v]
        return out + ["area %d advertised as %s, expected %s" % (k, self.area.get(k), v)
                      for k, v in WANT_AREA.items() if self.area.get(k) != v]


class Process(sp.RouterRun):
    """A norvane run as the service manager runs it, inside a namespace."""

    def __init__(self, binary, namespace, ini, env):
        self.dir = tempfile.mkdtemp(prefix="norvane-storm-")
        with open(os.path.join(self.dir, "norvane.ini"), "w") as f:
            f.write(ini)
        self.log_path = os.path.join(self.dir, "norvane.log")
        self.err_path = os.path.join(self.dir, "stderr.txt")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(os.path.join(self.dir, "notify"))
        full = dict(os.environ)
        full.update(env)
        full.update(NOTIFY_SOCKET=os.path.join(self.dir, "notify"), NORVANE_SERVICE="1",
                    NORVANE_LOG_FILE=self.log_path, NORVANE_SYSLOG_SOCKET=os.path.join(self.dir, "no-syslog"))
        # ip netns exec replaces itself with the program: the pid is the router's.
        self.proc = subprocess.Popen(["ip", "netns", "exec", namespace, binary], cwd=self.dir,
                                     stdout=subprocess.DEVNULL, stderr=open(self.err_path, "wb"),
                                     stdin=subprocess.DEVNULL, env=full)

    def cpu_seconds(self):
        try:
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            return -1.0

    def stop(self):
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.notify.close()
        return self.proc.returncode


def udp_drops(pid, port):
    """Datagrams the kernel dropped at the router's socket on this port."""
    try:
        with open("/proc/%d/net/udp" % pid) as f:
            for line in f.readlines()[1:]:
                parts = line.split()
                if int(parts[1].split(":")[1], 16) == port:
                    return int(parts[-1])
    except (OSError, ValueError, IndexError):
        pass
    return -1


LOG_LIMIT_ENTRIES = 32  # kLogLimitReasons


def problem_lines_per_second(log):
    """{(stamp, reason text with numbers blanked): count} of packet-problem lines."""
    counts = {}
    for line in log.splitlines():
        if len(line) < 20 or line[4] != "-" or line[13] != ":":
            continue
        stamp, text = line[:19], line[20:]
        if not text.startswith(PROBLEMS):
            continue
        key = (stamp, re.sub(r"[0-9A-Fa-f]+", "#", text))
        counts[key] = counts.get(key, 0) + 1
    return counts


def free_port(ns):
    s = integ.socket_in(ns, lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--norvane", required=True)
    ap.add_argument("--seconds", type=float, default=float(os.environ.get("NORVANE_STORM_SECONDS", 60)))
    ap.add_argument("--frames", type=int, default=int(os.environ.get("NORVANE_STORM_FRAMES", 10 ** 6)))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("NORVANE_STORM_SEED", 8)))
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("FAIL: the storm needs root for its namespaces and veth pair")
        return 1

    binary = os.path.abspath(sp.find_binary(args.norvane))
    neighbour_binary = os.path.abspath(args.norvane)
    sanitized = sp.is_sanitized(binary)
    print("storm: router %s (%s), neighbour %s"
          % (binary, "sanitizer build" if sanitized else "plain build", neighbour_binary))
    ns = integ.Namespaces("st%d" % (os.getpid() % 100000))
    failures, procs, sockets = [], [], []
    router = real = None
    try:
        ns.create()
        # Every bridge runs on the router namespace's loopback.
        def bound_socket():
            s = integ.socket_in(ns.router_ns, lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
            s.bind(("127.0.0.1", 0))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            s.setblocking(False)
            sockets.append(s)
            return s
        s1, s3 = bound_socket(), bound_socket()
        flood_eth = integ.socket_in(ns.peer_ns, lambda: integ.raw_socket(ns.peer_dev))
        sockets.append(flood_eth)
        r_b1, r_b2, n_b2, n_b3 = (free_port(ns.router_ns) for _ in range(4))
        router = Process(binary, ns.router_ns,
                         "[node]\naddress=%d.%d\nlevel=2\npriority=64\n" % OWN
                         + "[bridge]\naddress=127.0.0.1:%d\nport=%d\ncost=%d\n" % (s1.getsockname()[1], r_b1, B1_COST)
                         + "[ethernet]\ninterface=eth0\ncost=3\n"
                         + "[bridge]\naddress=127.0.0.1:%d\nport=%d\ncost=%d\n" % (n_b2, r_b2, B2_COST),
                         sp.SANITIZER_ENV)
        real = Process(neighbour_binary, ns.router_ns,
                       "[node]\naddress=%d.%d\nlevel=2\npriority=%d\n" % (REAL + (REAL_PRIORITY,))
                       + "[bridge]\naddress=127.0.0.1:%d\nport=%d\ncost=%d\n" % (r_b2, n_b2, B2_COST)
                       + "[bridge]\naddress=127.0.0.1:%d\nport=%d\ncost=%d\n" % (s3.getsockname()[1], n_b3, B3_COST),
                       sp.SANITIZER_ENV if sp.is_sanitized(neighbour_binary) else {})
        procs = [router, real]
        to_r, to_n = ("127.0.0.1", r_b1), ("127.0.0.1", n_b3)
        watch = Watch()
        level1, level2 = neighbour_routes()
        heavy_hello = sp.frame(sp.ALL_ROUTERS, sp.node_mac(*HEAVY),
                               sp.router_hello(*HEAVY, 2, HEAVY_PRIORITY, 15, [(OWN[0], OWN[1], 0x80 | 64)]))
        # Until the bring-up is over the routes go out every second: what 1.20
        # sends before the router has opened its circuits is lost, and the
        # router's own messages cannot tell (it tells 1.20 the routes that
        # lead through 1.20 as unreachable whether it knows them or not).
        state = {"hello": 0.0, "far": 0.0, "routes": 0.0, "routes_every": 1}

        def send(sock, data, target):
            try:
                sock.sendto(data, target)
                return True
            except OSError:
                return False

        def eth_send(data):
            try:
                flood_eth.send(data)
                return True
            except OSError:
                return False

        def drain(sock):
            out = []
            while True:
                try:
                    out.append(sock.recvfrom(65536)[0])
                except BlockingIOError:
                    return out

        def speak(now):
            """The well-behaved stations, on their timers. On the flooded
            circuits the kernel drops most frames before the router reads
            them (a full socket or capture buffer), so the scripted stations
            there repeat their hellos five times a second: a station on a
            saturated segment keeps its adjacency only if some hello gets
            through, which is the segment's doing, not the router's. The real
            neighbour's circuit is not flooded and it sends as it always does."""
            if now >= state["hello"]:
                send(s1, sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR),
                                  sp.router_hello(*NEIGHBOUR, 1, PRIORITY, 15, [(OWN[0], OWN[1], 0x80 | 64)])), to_r)
                send(s1, sp.frame(sp.ALL_ROUTERS, sp.node_mac(*END_NODE), sp.endnode_hello(*END_NODE, 30)), to_r)
                eth_send(heavy_hello)
                state["hello"] = now + 0.2
            if now >= state["far"]:
                send(s3, sp.frame(sp.ALL_ROUTERS, sp.node_mac(*FAR_END), sp.endnode_hello(*FAR_END, 30)), to_n)
                state["far"] = now + 5
            if now >= state["routes"]:
                for m in level1:
                    send(s1, sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR), m), to_r)
                send(s1, sp.frame(sp.ALL_ROUTERS, sp.node_mac(*NEIGHBOUR), level2), to_r)
                state["routes"] = now + state["routes_every"]

        def forward_checks(when):
            """From the end node on the bridge: a packet for 1.40 leaves toward
            1.20 in long format, and one for 1.60 crosses the real neighbour."""
            before = len(watch.data)
            drain(s3)
            send(s1, sp.frame(sp.node_mac(*OWN), sp.node_mac(*END_NODE),
                              sp.short_data(0x02, BEHIND, END_NODE, 3, b"storm-check")), to_r)
            send(s1, sp.frame(sp.node_mac(*OWN), sp.node_mac(*END_NODE),
                              sp.short_data(0x02, FAR_END, END_NODE, 3, b"storm-far")), to_r)
            got_behind = got_far = False
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not (got_behind and got_far):
                watch.take(drain(s1))
                got_behind = got_behind or any(
                    mac == sp.node_mac(*NEIGHBOUR) and p[0] == 0x06 and p[18] == 4 and p.endswith(b"storm-check")
                    for mac, p in watch.data[before:])
                got_far = got_far or any(f[0:6] == sp.node_mac(*FAR_END) and f.endswith(b"storm-far")
                                         for f in drain(s3))
                time.sleep(0.05)
            if not got_behind:
                failures.append("%s: data for %d.%d was not forwarded to 1.20" % ((when,) + BEHIND))
            if not got_far:
                failures.append("%s: data for %d.%d did not arrive through the real neighbour" % ((when,) + FAR_END))

        # Bring-up: every neighbour is up and every route is advertised.
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and router.alive() and real.alive():
            speak(time.monotonic())
            watch.take(drain(s1))
            drain(s3)
            if watch.routes_right() and watch.lists_neighbour:
                break
            time.sleep(0.05)
        state["routes_every"] = 20
        if not (router.alive() and real.alive()):
            failures.append("a router ended during bring-up")
        elif not watch.routes_right():
            failures.extend("bring-up: " + w for w in watch.wrong_routes())
        if not failures:
            for who in (NEIGHBOUR, END_NODE, REAL, HEAVY):
                if "Adjacency up %d.%d " % who not in router.log():
                    failures.append("bring-up: no adjacency up line for %d.%d" % who)
            forward_checks("bring-up")
        if failures:
            return report(failures, procs, sanitized)
        watch.armed = True

        # The flood, built beforehand so that sending costs nothing but the send.
        flood = sp.Flood(args.seed, {NEIGHBOUR, END_NODE, BEHIND, OWN, REAL, FAR_END, HEAVY},
                         {7: set(WANT_NODE), 9: set(WANT_AREA)}, PRIORITY)
        t0 = time.monotonic()
        pool = [flood.next() for _ in range(20000)]
        heavy = sp.frame(sp.ALL_ROUTERS, sp.node_mac(*HEAVY),
                         sp.routing_message(7, *HEAVY, 0, [sp.UNREACHABLE] * 740))
        fill = []  # more end nodes and routers than the table holds
        for node in range(1, 1024):
            if (1, node) not in flood.protected:
                fill.append(sp.frame(sp.ALL_ROUTERS, sp.node_mac(1, node), sp.endnode_hello(1, node, 60)))
        for i in range(40):
            who = (1 + i % 3, 700 + i)
            fill.append(sp.frame(sp.ALL_ROUTERS, sp.node_mac(*who),
                                 sp.router_hello(*who, 1 + i % 2, i % PRIORITY, 15, [(OWN[0], OWN[1], 0x80 | 64)])))
        # One frame in four is a 740-entry message, one in eight a filling hello.
        mix = []
        for i in range(len(pool)):
            mix.append(pool[i])
            if i % 3 == 0:
                mix.append(heavy)
            if i % 7 == 0:
                mix.append(fill[(i // 7) % len(fill)])
        mix = [m[:1514] for m in mix]
        print("storm: %d distinct frames built in %.1f s" % (len(set(mix)), time.monotonic() - t0))

        rss_before, hwm_before = router.status("VmRSS"), router.status("VmHWM")
        log_before = len(router.log())
        cpu_before = router.cpu_seconds()
        drops_before = udp_drops(router.proc.pid, r_b1)
        sent_bridge = sent_eth = 0
        samples, rss_third = [], None
        start = time.monotonic()
        i, n = 0, len(mix)
        while router.alive() and real.alive():
            for _ in range(500):
                m = mix[i % n]
                i += 1
                try:
                    s1.sendto(m, to_r)
                    sent_bridge += 1
                except OSError:
                    pass
                try:
                    flood_eth.send(mix[(i * 7) % n])
                    sent_eth += 1
                except OSError:
                    pass
            now = time.monotonic()
            elapsed = now - start
            if elapsed >= args.seconds and sent_bridge + sent_eth >= args.frames:
                break
            if elapsed >= 4 * args.seconds:
                failures.append("only %d frames could be sent in %.0f s" % (sent_bridge + sent_eth, elapsed))
                break
            speak(now)
            watch.take(drain(s1))
            drain(s3)
            if len(samples) < elapsed:
                samples.append(router.status("VmRSS"))
                if rss_third is None and elapsed >= args.seconds / 3:
                    rss_third = samples[-1]
        storm_time = time.monotonic() - start
        cpu = router.cpu_seconds() - cpu_before
        drops = udp_drops(router.proc.pid, r_b1) - drops_before
        if not router.alive():
            failures.append("the router ended during the storm")
        if not real.alive():
            failures.append("the real neighbour ended during the storm")
        if failures:
            return report(failures, procs, sanitized)

        # Let the queues drain and the neighbours speak once more, then look.
        settle = time.monotonic() + 5
        while time.monotonic() < settle:
            speak(time.monotonic())
            watch.take(drain(s1))
            drain(s3)
            time.sleep(0.05)
        rss_after, hwm_after = router.status("VmRSS"), router.status("VmHWM")
        log, real_log = router.log(), real.log()
        for who in (NEIGHBOUR, END_NODE, REAL, HEAVY):
            if "Adjacency down %d.%d " % who in log:
                failures.append("the adjacency of %d.%d went down during the storm" % who)
        if "Adjacency down %d.%d " % OWN in real_log:
            failures.append("the real neighbour lost its adjacency to the router")
        for d in watch.deviations:
            failures.append("during the storm: " + d)
        if not watch.lists_neighbour:
            failures.append("the router's last hello does not list 1.20")
        failures.extend("after the storm: " + w for w in watch.wrong_routes())
        forward_checks("after the storm")

        storm_log = log[log_before:]
        # The limit is kept per reason, circuit and station, in a table of
        # LOG_LIMIT_ENTRIES: whatever the storm forges, no more packet-problem
        # lines than that reach the log in one second.
        per_second = {}
        for (stamp, _), count in problem_lines_per_second(storm_log).items():
            per_second[stamp] = per_second.get(stamp, 0) + count
        over = {stamp: count for stamp, count in per_second.items() if count > LOG_LIMIT_ENTRIES}
        if over:
            failures.append("more than %d packet-problem lines a second: %s" % (LOG_LIMIT_ENTRIES, list(over.items())[:5]))
        suppressed = sum(int(m.group(1)) for m in re.finditer(r"(\d+) similar lines suppressed: ", storm_log))
        if suppressed == 0:
            failures.append("the flood's malformed frames held back no log line")
        total = sent_bridge + sent_eth
        print("storm: %d flood frames in %.1f s (%.0f frames/s): %d on the bridge (%.0f/s), %d on the veth (%.0f/s)"
              % (total, storm_time, total / storm_time, sent_bridge, sent_bridge / storm_time,
                 sent_eth, sent_eth / storm_time))
        print("storm: the kernel dropped %d bridge datagrams at the router's full socket, so the router "
              "read about %d bridge frames (%.0f/s)" % (drops, sent_bridge - drops, (sent_bridge - drops) / storm_time))
        print("storm: router CPU %.1f s in %.1f s (%.0f%% of a core); %d frames from the router on the bridge"
              % (cpu, storm_time, 100 * cpu / storm_time, watch.frames))
        print("storm: log grew by %d bytes (%.0f bytes/s), %d lines held back by the limit"
              % (len(storm_log), len(storm_log) / storm_time, suppressed))
        kinds = {}
        for line in storm_log.splitlines():
            words = line[20:].split()
            kind = " ".join(words[:2]) if words and not re.fullmatch(r"[0-9A-F]{2}", words[0]) else "(hex line)"
            kinds[kind] = kinds.get(kind, 0) + len(line) + 1
        print("storm: log bytes by kind of line: %s" % ", ".join(
            "%s %d" % kv for kv in sorted(kinds.items(), key=lambda kv: -kv[1])[:6]))
        print("storm: VmHWM before %d kB, after %d kB; VmRSS before %d kB, at a third %s kB, after %d kB"
              % (hwm_before, hwm_after, rss_before, rss_third, rss_after))
        print("storm: VmRSS each second (kB): %s" % " ".join(str(s) for s in samples))
        if total < args.frames:
            failures.append("only %d flood frames sent" % total)
        growth = rss_after - (rss_third if rss_third and rss_third > 0 else rss_before)
        if growth > 1024:
            failures.append("memory grew by %d kB during the last two thirds of the storm" % growth)
    finally:
        codes = [p.stop() for p in procs]
        for s in sockets:
            s.close()
        ns.close()
    for p, code in zip(procs, codes):
        if code not in (0, None) and not failures:
            failures.append("exit status %s" % code)
    return report(failures, procs, sanitized)


def report(failures, procs, sanitized):
    for p in procs:
        if p.alive():
            p.stop()
        reports = sp.sanitizer_reports(p.stderr())
        if reports:
            failures.append("sanitizer reports:\n" + p.stderr()[-6000:])
        if "Shutdown complete" not in p.log():
            failures.append("no \"Shutdown complete\" line after the stop request in %s" % p.log_path)
    for f in failures:
        print("FAIL:", f)
    if failures:
        for p in procs:
            print("--- %s" % p.log_path)
            print(p.log()[-3000:])
        return 1
    for p in procs:
        shutil.rmtree(p.dir, ignore_errors=True)
    print("storm: passed (%s)" % ("sanitizer build, no reports" if sanitized else "plain build"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
