"""The "why this route" page on a tie: A (1.11) reaches D (1.4) through B
(1.2) and through C (1.3) at the same cost, 3 + 2. The decision gives the tie
to the higher address, C; the page says so in words, beside the names from
the [status] names file, and its JSON names the rule."""

import json
import os
import tempfile

import status_support as st

TOPOLOGY = {
    "routers": {
        "A": {"address": "1.11", "level": 2},
        "B": {"address": "1.2", "level": 2},
        "C": {"address": "1.3", "level": 2},
        "D": {"address": "1.4", "level": 2},
    },
    "links": [
        {"a": "A", "b": "B", "cost": 3},
        {"a": "A", "b": "C", "cost": 3},
        {"a": "B", "b": "D", "cost": 2},
        {"a": "C", "b": "D", "cost": 2},
    ],
}


def tie_settled(port):
    try:
        code, _, body = st.fetch(port, "/routes/1.4.json")
        doc = json.loads(body) if code == 200 else {}
    except (OSError, ValueError):
        return None
    offers = [c for c in doc.get("columns", []) if c["kind"] == "adjacency" and c["offered"] and c["cost"] == 5]
    return doc if doc.get("reachable") and len(offers) == 2 else None


def scenario(net, checks, port):
    net.wait_for(lambda: tie_settled(port) is not None, 120)
    doc = tie_settled(port)
    if not checks.check(doc is not None, "A hears 1.4 offered at cost 5 by both 1.2 and 1.3", doc):
        return
    chosen = [c for c in doc["columns"] if c["chosen"]]
    checks.check(doc["rule"] == "tie at lowest cost, higher address" and len(chosen) == 1
                 and chosen[0]["adjacency"] == "1.3" and chosen[0]["name"] == "charlie" and doc["name"] == "delta",
                 "/routes/1.4.json: the tie goes to the higher address, 1.3, and the rule says so", doc)

    code, headers, body = st.fetch(port, "/routes/1.4")
    page = body.decode("utf-8", "replace")
    checks.check(code == 200 and headers.get("content-type", "").startswith("text/html"), "/routes/1.4 is a page",
                 (code, headers))
    checks.check('<a href="/routes/1.4">1.4</a> <span class=name>delta</span> is reached at cost 5 in 2 hops '
                 'through <a href="/routes/1.3">1.3</a> <span class=name>charlie</span> on 127.0.0.1:' in page,
                 "it says the chosen route in one sentence, with the names", page[:3000])
    # The two offers are listed in the order of their adjacencies' slots,
    # which depends on whose hello came first.
    two, three = '<a href="/routes/1.2">1.2</a>', '<a href="/routes/1.3">1.3</a> <span class=name>charlie</span>'
    checks.check(any('2 offers at the lowest cost 5 (%s, %s): a tie goes to the neighbour with the higher address'
                     % pair in page for pair in ((two, three), (three, two))),
                 "and which rule picked the winner", page[:3000])
    checks.check("1023" not in page and "unreachable" not in page.split("<tbody id=offers>")[1].split("</tbody>")[0]
                 if "<tbody id=offers>" in page else False, "no filler offers of 31/1023 among the neighbours' offers",
                 page[:3000])
    code, _, body = st.fetch(port, "/")
    main = body.decode("utf-8", "replace")
    checks.check('<a href="/routes/1.3">1.3</a> <span class=name>charlie</span>' in main,
                 "the main page shows the names beside the addresses, linked to their routes", main[:200])


names = tempfile.NamedTemporaryFile("w", prefix="norvane-names-", suffix=".txt", delete=False)
names.write("# test names\n1.3 charlie\n1.4 delta\n")
names.close()
try:
    st.run(scenario, TOPOLOGY, ["names=" + names.name])
finally:
    os.unlink(names.name)
