#!/bin/sh
# norvane.exe under Wine with a [status] section and a bridge circuit to a
# Linux norvane: the Linux side fetches the status documents and the page
# over HTTP, and the Windows server refuses what it must and closes an idle
# connection at its time-out.
# usage: status.sh path/to/norvane.exe [path/to/linux/norvane]
. "$(dirname "$0")/wine-lib.sh"
exe=${1:?usage: status.sh norvane.exe [linux norvane]}
linux=${2:-${NORVANE_LINUX:-$NV_SOURCE/build/norvane}}
[ -f "$exe" ] || fail "$exe not found"
[ -x "$linux" ] && linux=$(realpath "$linux") || skip "no Linux norvane at $linux; build it first or pass its path"
command -v python3 >/dev/null 2>&1 || skip "python3 is not installed"
wine_prepare
pick_ports
NV_PORT_HTTP=$((NV_PORT_A + 10000))

mkdir -p "$NV_TMP/win" "$NV_TMP/linux"
cp "$exe" "$NV_TMP/win/norvane.exe"
printf '[node]\r\naddress=1.10\r\n[bridge]\r\naddress=127.0.0.1:%d\r\nport=%d\r\n[status]\r\nport=%d\r\n' \
    "$NV_PORT_B" "$NV_PORT_A" "$NV_PORT_HTTP" >"$NV_TMP/win/norvane.ini"
printf '[node]\naddress=1.20\n[bridge]\naddress=127.0.0.1:%d\nport=%d\n' \
    "$NV_PORT_A" "$NV_PORT_B" >"$NV_TMP/linux/norvane.ini"

(cd "$NV_TMP/linux" && exec timeout 200 "$linux" >"$NV_TMP/linux.log" 2>&1) &
track $!
(cd "$NV_TMP/win" && exec timeout 200 wine norvane.exe >"$NV_TMP/win.log" 2>&1) &
track $!
note "Windows node 1.10 with its status page on port $NV_PORT_HTTP, Linux node 1.20"

up_win="Adjacency up 1\.20 \(Slot [0-9]+\) on 127\.0\.0\.1"
ok=1
wait_for "Status page at http://127\.0\.0\.1:$NV_PORT_HTTP/" 60 "$NV_TMP/win.log" || ok=0
[ "$ok" = 1 ] && { wait_for "$up_win" 90 "$NV_TMP/win.log" || ok=0; }
if [ "$ok" != 1 ]; then
    for side in win linux; do echo "--- $side.log"; cat "$NV_TMP/$side.log"; done
    fail "the Windows router did not open its status page and bring the adjacency up"
fi

python3 - "$NV_PORT_HTTP" <<'PY' || { echo "--- win.log"; cat "$NV_TMP/win.log"; fail "the status server under Wine"; }
import http.client, json, socket, sys, time
port = int(sys.argv[1])

def get(path, method="GET"):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path)
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, r.getheader("Content-Type"), body

def raw(data):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        out = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        except ConnectionResetError:
            pass
        return out

failures = []
def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else ": %s" % (detail,)))
    if not ok:
        failures.append(what)

end = time.time() + 60
while True:
    code, kind, body = get("/status.json")
    doc = json.loads(body)
    adj = [a for a in doc["adjacencies"] if a["address"] == "1.20"]
    if (adj and adj[0]["state"] == "up" and any(n["address"] == "1.20" for n in doc["routes"]["nodes"])) \
            or time.time() > end:
        break
    time.sleep(1)
check(code == 200 and kind == "application/json", "/status.json is served", (code, kind))
check(doc["node"]["address"] == "1.10" and doc["node"]["level"] == 2, "node 1.10, Level 2", doc["node"])
c = doc["circuits"][0]
check(c["kind"] == "bridge" and c["state"] == "up" and c["counters"]["frames_received"] > 0,
      "its bridge circuit is up and counts frames", c)
check(bool(adj) and adj[0]["state"] == "up" and adj[0]["type"] == "level 2 router" and adj[0]["block_size"] == 1498,
      "the Linux router's adjacency is up", adj)
route = [n for n in doc["routes"]["nodes"] if n["address"] == "1.20"]
check(bool(route) and route[0]["next_hop"] == "1.20" and route[0]["circuit"] == 1, "a route to 1.20", route)
code, _, body = get("/routes/1.20.json")
check(code == 200 and any(x["chosen"] and x["adjacency"] == "1.20" for x in json.loads(body)["columns"]),
      "/routes/1.20.json shows the chosen column", body[:300])
code, kind, body = get("/routes/1.20")
check(code == 200 and kind.startswith("text/html") and b"is reached at cost" in body,
      "/routes/1.20 is the page that says why", (code, kind, body[:300]))
check(doc["health"]["state"] in ("Healthy", "Degraded", "Down") and "rates" in c,
      "health and rates are shown", (doc.get("health"), c.get("rates")))
code, kind, body = get("/")
check(code == 200 and kind.startswith("text/html") and b'href="/routes/1.20"' in body, "the page", (code, kind))
check(get("/nope")[0] == 404, "unknown path: 404")
check(get("/", "DELETE")[0] == 405, "DELETE: 405")
code, kind, body = get("/status.json", "HEAD")
check(code == 200 and kind == "application/json" and body == b"", "HEAD: GET's head, no body", (code, kind, body))
check(raw(b"GET /status.json HTTP/1.1\nHost: x\n\n").startswith(b"HTTP/1.1 200 "), "bare line feeds: answered")
code, kind, body = get("/metrics")
check(code == 200 and kind.startswith("text/plain; version=0.0.4")
      and b'\nnorvane_adjacency_up{neighbour="1.20",circuit="127.0.0.1:' in body, "/metrics", (code, kind, body[:300]))
check(raw(b"\x00\x01\x02\x03\r\n\r\n").startswith(b"HTTP/1.1 400 "), "binary bytes: 400")
check(raw(b"GET /" + b"a" * 20000).startswith(b"HTTP/1.1 431 "), "a 20 KB request: 431")
idle = socket.create_connection(("127.0.0.1", port), timeout=10)
started = time.time()
try:
    closed = idle.recv(1) == b""
except (ConnectionResetError, socket.timeout):
    closed = True
waited = time.time() - started
check(closed and 4.5 <= waited <= 9, "an idle connection is closed after about 5 s", "%.1f s" % waited)
check(get("/status.json")[0] == 200, "and the next request is served")
sys.exit(1 if failures else 0)
PY
expect_line "$up_win" "$NV_TMP/win.log"
echo "PASS: the status server of norvane.exe under Wine answers the Linux side"
