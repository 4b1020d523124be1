"""Everything the routers put on the wire decodes cleanly in tshark's DEC DNA
dissector: router hellos of both levels, Level 1 and Level 2 routing messages
and data packets, forwarded and returned. The frames are those recorded by the
runner's bridge relays and end nodes, cut to 16 + payload length. tshark's
routing-message checksum verdict is not used: it is right only for segments of
one entry."""

import os
import shutil
import struct
import sys
import tempfile
import time

import e2e_support as e2e
from test_e2e_areas import TOPOLOGY

netrun = e2e.netrun

FIELDS = ["frame.protocols", "dec_dna.flags", "dec_dna.ctl.id", "dec_dna.ctl.tiinfo",
          "dec_dna.ctl.timer", "dec_dna.ctl.router_id", "dec_dna.ctl.prio", "dec_dna.visit_cnt",
          "dec_dna.dst.address", "dec_dna.src.addr", "_ws.malformed", "_ws.expert.message"]


def mac(six):
    return ":".join("%02x" % b for b in six)


def hello_missing(net, since):
    """(link, router) pairs with no router hello recorded on the link since then."""
    heard = set()
    for stamp, where, raw in net.recorder.snapshot():
        payload = netrun.frame_payload(raw)
        if stamp >= since and payload and payload[0] == 0x0B:
            heard.add((where, raw[6:12]))
    missing = []
    for link in net.topology["links"]:
        where = "%s-%s" % (link["a"], link["b"])
        for name in (link["a"], link["b"]):
            if (where, netrun.station(net.routers[name].address)) not in heard:
                missing.append((where, name))
    return missing


def scenario(net, checks):
    e1, e2 = net.endnode("E1"), net.endnode("E2")
    if not e2e.wait_adjacencies(net, checks):
        return
    if not checks.check(e2e.send_until_delivered(e1, e2, "2.101", "converge", 120),
                        "the two areas converge"):
        return
    e2e.send_until_delivered(e2, e1, "1.101", "back", 10)
    e1.send_data("5.1", e2e.data_tag("returned"), return_request=True)
    e1.send_data("2.101", e2e.data_tag("long"), long_format=True)
    checks.check(e1.receive(timeout=10, match=lambda p: p.data == e2e.data_tag("returned")),
                 "the packet for area 5 comes back")
    checks.check(e2.receive(timeout=10, match=lambda p: p.data == e2e.data_tag("long")),
                 "the long packet arrives")
    # Then one more hello from each router on every link, sent with every
    # adjacency up.
    since = time.time()
    missing = lambda: hello_missing(net, since)
    net.wait_for(lambda: not missing(), 40)
    checks.check(not missing(), "every router sends a hello on every link", missing())

    tmp = tempfile.mkdtemp(prefix="e2e-wire-")
    try:
        pcap = net.write_pcap(os.path.join(tmp, "wire.pcap"))
        rows, status, err = netrun.tshark_fields(pcap, FIELDS)
        frames = [raw for _, _, raw in net.recorder.snapshot()]
        checks.check(status == 0 and len(rows) == len(frames), "tshark reads every frame",
                     "status %d, %d of %d frames; %s" % (status, len(rows), len(frames), err[-300:]))
        kinds = {}
        problems = []
        for row, raw in zip(rows, frames):
            payload = netrun.frame_payload(raw)
            if payload is None:
                problems.append("frame %d is no DECnet routing frame" % row["frame.number"])
                continue
            flags = payload[0]
            kind = {0x0B: "router hello", 0x07: "Level 1 routing message",
                    0x09: "Level 2 routing message"}.get(flags)
            if kind is None and netrun.is_data_packet(payload):
                kind = "data packet"
            if kind is None:
                continue  # end nodes' frames are not recorded; nothing else is expected
            kinds[kind] = kinds.get(kind, 0) + 1
            where = "frame %d (%s)" % (row["frame.number"], kind)
            if "dec_dna" not in "".join(row["frame.protocols"]):
                problems.append(where + ": not decoded as DEC DNA")
            if row["_ws.malformed"]:
                problems.append(where + ": malformed")
            experts = [m for m in row["_ws.expert.message"]
                       if not (kind.endswith("routing message") and "hecksum" in m)]
            if experts:
                problems.append(where + ": " + "; ".join(experts))
            if row["dec_dna.flags"] != ["0x%02x" % flags]:
                problems.append(where + ": flags %s" % row["dec_dna.flags"])
            if kind == "router hello":
                count = payload[26] // 7
                expect = {"dec_dna.ctl.id": [mac(payload[4:10])],
                          "dec_dna.ctl.tiinfo": ["0x%02x" % payload[10]],
                          "dec_dna.ctl.timer": [str(struct.unpack("<H", payload[15:17])[0])],
                          "dec_dna.ctl.router_id": [mac(payload[27 + 7 * i:33 + 7 * i])
                                                    for i in range(count)]}
                for field, value in expect.items():
                    if row[field] != value:
                        problems.append("%s: %s is %s, the frame says %s" %
                                        (where, field, row[field], value))
            if kind == "data packet":
                p = netrun.DataPacket(netrun.strip_padding(payload))
                if p.long:
                    expect = {"dec_dna.visit_cnt": ["0x%02x" % p.visits],
                              "dec_dna.dst.address": [mac(payload[3:9])],
                              "dec_dna.src.addr": [mac(payload[11:17])]}
                    for field, value in expect.items():
                        if row[field] != value:
                            problems.append("%s: %s is %s, the frame says %s" %
                                            (where, field, row[field], value))
        print("     decoded: %s" % kinds)
        checks.check(not problems, "every frame decodes cleanly and as sent", problems[:10])
        for kind in ("router hello", "Level 1 routing message", "Level 2 routing message",
                     "data packet"):
            checks.check(kinds.get(kind, 0) > 0, "the capture holds %ss" % kind)
        hello_levels = {row["dec_dna.ctl.tiinfo"][0] for row, raw in zip(rows, frames)
                        if row["dec_dna.flags"] == ["0x0b"]}
        checks.check(hello_levels == {"0x01", "0x02"},
                     "hellos of Level 2 (INFO 1) and Level 1 (INFO 2) routers", hello_levels)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if shutil.which("tshark") is None:
        print("FAIL: tshark is needed (tools/setup.sh --test installs it)")
        sys.exit(1)
    e2e.run(scenario, TOPOLOGY)
