"""A running router serves its status over HTTP: /status.json with its
node, circuits, adjacencies, routes and log, the route views, the page, and
the refusals (404, 405, 400, 431)."""

import json
import time

import status_support as st


def scenario(net, checks, port):
    doc = st.wait_converged(port, checks)
    if doc is None:
        return
    code, headers, body = st.fetch(port, "/status.json")
    checks.check(code == 200 and headers.get("content-type") == "application/json",
                 "/status.json is application/json", (code, headers))
    checks.check(headers.get("connection") == "close" and int(headers["content-length"]) == len(body),
                 "with its length and the connection closed after it", headers)

    node = doc["node"]
    checks.check(node["address"] == "1.11" and node["level"] == 2 and node["priority"] == 64,
                 "node: address, level and priority", node)
    checks.check(isinstance(node["uptime_seconds"], int) and 0 < node["uptime_seconds"] < 300
                 and isinstance(node["version"], str) and node["version"], "node: uptime and version", node)

    relay = net.relay("A-B")
    circuits = doc["circuits"]
    checks.check([c["slot"] for c in circuits] == [1, 2] and all(c["kind"] == "bridge" for c in circuits),
                 "two bridge circuits in slot order", circuits)
    first = circuits[0]
    checks.check(first["name"] == "127.0.0.1:%d" % relay.port_a and first["cost"] == 3
                 and first["state"] == "up", "circuit 1: the peer's host:port, its cost, up", first)
    k = first["counters"]
    checks.check(k["frames_received"] > 0 and k["bytes_received"] >= 16 * k["frames_received"]
                 and k["frames_sent"] > 0 and k["bytes_sent"] >= 16 * k["frames_sent"],
                 "circuit 1 counts frames and bytes both ways", k)
    checks.check(sorted(k["dropped"]) == ["bad_length", "foreign_bridge_sender", "kernel", "malformed", "not_for_us",
                                          "too_long"] and all(isinstance(v, int) for v in k["dropped"].values()),
                 "circuit 1 counts drops by reason", k)
    # The election starts 5 s after start-up; the routes may have converged before that.
    deadline = time.monotonic() + 10
    while first["designated_router"] is None and time.monotonic() < deadline:
        time.sleep(0.2)
        first = st.status(port)["circuits"][0]
    checks.check(first["designated_router"] in ("1.11", "1.2"), "circuit 1 names its designated router", first)

    b = st.adjacency(doc, "1.2")
    checks.check(b["type"] == "level 2 router" and b["circuit"] == 1 and b["priority"] == 64
                 and b["block_size"] == 1498 and b["t3"] > 0 and 0 <= b["last_heard_seconds"] <= 3 * b["t3"],
                 "adjacency 1.2: a Level 2 router on circuit 1 with its hello's values", b)
    e1 = st.adjacency(doc, "1.101")
    checks.check(e1 is not None and e1["type"] == "end node" and e1["state"] == "up" and e1["circuit"] == 2,
                 "adjacency 1.101: an end node on circuit 2", e1)

    routes = {n["address"]: n for n in doc["routes"]["nodes"]}
    first_keys = ("address", "cost", "hops", "next_hop", "circuit")

    def first(route):
        return {key: route[key] for key in first_keys if key in route} if route else None

    checks.check(first(routes.get("1.102")) == {"address": "1.102", "cost": 5, "hops": 2, "next_hop": "1.2",
                                                "circuit": 1}, "route to 1.102: cost 3 + 2, two hops, through 1.2",
                 routes.get("1.102"))
    checks.check(first(routes.get("1.101")) == {"address": "1.101", "cost": 2, "hops": 1, "next_hop": "1.101",
                                                "circuit": 2}, "route to the own end node 1.101", routes.get("1.101"))
    checks.check(routes.get("1.11", {}).get("cost") == 0 and "1.500" not in routes,
                 "the own node at cost 0, unreachable nodes left out", sorted(routes))
    checks.check(any(a["area"] == 1 for a in doc["routes"].get("areas", [])), "a Level 2 router lists areas",
                 doc["routes"].get("areas"))

    log = doc["log"]
    checks.check(0 < len(log) <= 100 and any("Main loop start" in l for l in log)
                 and any("Adjacency up 1.2 " in l for l in log), "the log tail holds the start and the adjacency",
                 log[-5:])

    code, headers, body = st.fetch(port, "/routes/1.102.json")
    why = json.loads(body) if code == 200 else {}
    chosen = [c for c in why.get("columns", []) if c["chosen"]]
    checks.check(code == 200 and why["address"] == "1.102" and why["reachable"] and len(chosen) == 1
                 and chosen[0]["adjacency"] == "1.2" and chosen[0]["cost"] == 5 and chosen[0]["hops"] == 2,
                 "/routes/1.102: the column of 1.2 offers 2 hops at cost 5 and is chosen", why)
    offered = {c["column"]: (c["hops"], c["cost"]) for c in why.get("columns", [])}
    checks.check(offered.get(0) == (31, 1023) and offered.get(2) == (31, 1023),
                 "the own and the end-node circuit's columns offer nothing", offered)
    code, headers, body = st.fetch(port, "/routes/1.102", headers={"Accept": "application/json"})
    checks.check(code == 200 and headers.get("content-type") == "application/json"
                 and json.loads(body)["address"] == "1.102", "/routes/1.102 with Accept: application/json is the JSON",
                 (code, headers))
    code, headers, body = st.fetch(port, "/routes/1.102")
    page = body.decode("utf-8", "replace")
    checks.check(code == 200 and headers.get("content-type", "").startswith("text/html")
                 and 'is reached at cost 5 in 2 hops through <a href="/routes/1.2">1.2</a> on 127.0.0.1:' in page,
                 "/routes/1.102 is a page that says the chosen route in a sentence", page[:2000])
    code, _, body = st.fetch(port, "/areas/1.json")
    checks.check(code == 200 and json.loads(body)["area"] == 1, "/areas/1.json answers", body[:200])
    code, headers, _ = st.fetch(port, "/areas/1")
    checks.check(code == 200 and headers.get("content-type", "").startswith("text/html"), "/areas/1 is a page",
                 headers)

    code, headers, body = st.fetch(port, "/")
    checks.check(code == 200 and headers.get("content-type", "").startswith("text/html")
                 and b'href="/routes/1.102"' in body, "/ is the page, linking the route view", headers)

    for path in ("/nope", "/routes/2.5", "/routes/1.2000", "/areas/64", "/status.json/x", "/routes/1.5.json.json",
                 "/areas/.json"):
        code, _, _ = st.fetch(port, path)
        checks.check(code == 404, "%s is 404" % path, code)
    code, headers, _ = st.fetch(port, "/status.json", method="POST")
    checks.check(code == 405 and headers.get("allow") == "GET, HEAD", "POST is 405 with Allow: GET, HEAD", (code, headers))
    answer = st.raw_exchange(port, b"\x16\x03\x01\x00\xa5\x01\x00\x00")
    checks.check(answer.startswith(b"HTTP/1.1 400 "), "binary bytes are 400", answer[:40])
    answer = st.raw_exchange(port, b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n\r\n")
    checks.check(answer.startswith(b"HTTP/1.1 431 "), "a request over 8 KB is 431", answer[:40])
    checks.check(st.status(port)["node"]["address"] == "1.11", "and the next request is served")


st.run(scenario)
