"""Ethernet circuits chosen by device name. In a namespace holding three veths
(aaa0, dna7, eth9), interface=dna7 opens dna7 and the router's hellos leave
by it alone, and interface=eth9 opens the device of that name although the
list has no tenth entry. In a namespace holding only lo and the pseudo-devices
libpcap lists (nflog, nfqueue, dbus, ...), a circuit on a pseudo-device,
named or by its position, is refused with a line that names the device, and
start-up fails. Needs root."""
import os
import re
import select
import subprocess
import time

from host_support import Checker, norvane_path, temp_dir, without_stamps
from integ_support import raw_socket, socket_in

NORVANE = norvane_path()
c = Checker()
if os.geteuid() != 0:
    print("SKIP: network namespaces need root")
    raise SystemExit(77)

tag = str(os.getpid())
router_ns, peer_ns, bare_ns = f"nvo-r-{tag}", f"nvo-p-{tag}", f"nvo-b-{tag}"
made = []


def ip(*args):
    subprocess.run(["ip"] + list(args), check=True, capture_output=True, timeout=10)


def start(ns, d, interface):
    with open(os.path.join(d, "norvane.ini"), "w") as f:
        f.write(f"[node]\naddress=1.5\n[ethernet]\ninterface={interface}\n")
    out = open(os.path.join(d, "console.log"), "w")
    return subprocess.Popen(["ip", "netns", "exec", ns, NORVANE], cwd=d, stdout=out, stderr=subprocess.STDOUT)


def console(d):
    return without_stamps(open(os.path.join(d, "console.log")).read())


def routing_frames(sock, seconds, first=False):
    """Frames of the routing layer (type 60-03) the socket sees within the time (or up to the first)."""
    frames = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([sock], [], [], max(0.0, end - time.monotonic()))
        if ready:
            data = sock.recv(2048)
            if data[12:14] == b"\x60\x03":
                frames.append(data)
                if first:
                    break
    return frames


def stop(p):
    p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


try:
    for ns in (router_ns, peer_ns, bare_ns):
        ip("netns", "add", ns)
        made.append(ns)
    devices = ["aaa0", "dna7", "eth9"]
    for dev in devices:
        ip("link", "add", dev, "netns", router_ns, "type", "veth", "peer", "name", dev + "p", "netns", peer_ns)
        ip("-n", router_ns, "link", "set", dev, "up")
        ip("-n", peer_ns, "link", "set", dev + "p", "up")
    ip("-n", router_ns, "link", "set", "lo", "up")

    for interface in ("dna7", "eth9"):
        what = "interface=" + interface
        sockets = {dev: socket_in(peer_ns, lambda dev=dev: raw_socket(dev + "p")) for dev in devices}
        with temp_dir() as d:
            p = start(router_ns, d, interface)
            try:
                heard = routing_frames(sockets[interface], 20, first=True)
                # The others' sockets were open all that time: what they saw waits in them.
                others = {dev: routing_frames(s, 0.5) for dev, s in sockets.items() if dev != interface}
                log = console(d)
                c.check(f"Opening {interface} for packet capture\n" in log, what + ": that device opened", log)
                c.check("Main loop start\n" in log, what + ": started", log)
                c.check(len(heard) > 0 and heard[0][:6] == bytes.fromhex("AB0000030000"),
                        what + ": its router hello leaves by that device", repr(heard[:1]))
                c.check(all(not f for f in others.values()), what + ": nothing on the other veths",
                        repr({k: len(v) for k, v in others.items()}))
                c.check(p.poll() is None, what + ": still running")
            finally:
                stop(p)
                for s in sockets.values():
                    s.close()

    # Only lo and pseudo-devices: find their positions from the device list.
    with temp_dir() as d:
        p = start(bare_ns, d, "nflog")
        p.wait(20)
        listing = console(d)
    names = re.findall(r"^Device list entry (\d+)\. Name (\S+)\. ", listing, re.M)
    c.check(any(n == "nflog" for _, n in names), "the pseudo-devices are listed", listing)
    usable = [(int(i), n) for i, n in names if n not in ("any", "lo")]
    position = {n: i for i, n in usable}
    cases = [("nflog", "nflog"), ("nfqueue", "nfqueue")]
    if "nflog" in position:
        cases.append(("eth%d" % position["nflog"], "nflog"))
    for interface, device in cases:
        what = f"interface={interface} in a namespace of pseudo-devices"
        with temp_dir() as d:
            p = start(bare_ns, d, interface)
            try:
                rc = p.wait(20)
            except subprocess.TimeoutExpired:
                rc = None
                stop(p)
            log = console(d)
            c.check(rc == 1, what + ": start-up fails, the console program ends (status 1)", str(rc))
            c.check(re.search(rf"^Ethernet interface {interface}: device {device} is not an Ethernet device "
                              r"\(link type \d+( \S+)?\), refused$", log, re.M) is not None,
                    what + ": refused with a line naming the device", log)
            c.check("Main loop start" not in log, what + ": the main loop never starts", log)
finally:
    for ns in made:
        subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=10)
c.finish()
