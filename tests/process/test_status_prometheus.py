"""A real Prometheus server (Debian's prometheus) scrapes A's /metrics every
second; the test drops a known number of malformed datagrams on A's bridge
to B and reads the counter's increase back with PromQL through Prometheus's
HTTP API. promtool checks the exposition text too."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

import status_support as st

MALFORMED = 37  # datagrams shorter than a frame header
SCRAPE_INTERVAL = 1


def query(prometheus_port, promql):
    """The result vector of an instant query, as {labels: value}."""
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (prometheus_port, urllib.parse.urlencode({"query": promql}))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=5) as r:
        doc = json.load(r)
    if doc.get("status") != "success":
        raise RuntimeError(doc)
    return {json.dumps(s["metric"], sort_keys=True): float(s["value"][1]) for s in doc["data"]["result"]}


def query_one(prometheus_port, promql):
    """The single value of an instant query, None while it has none."""
    try:
        result = query(prometheus_port, promql)
    except (OSError, RuntimeError, ValueError):
        return None
    return next(iter(result.values())) if len(result) == 1 else None


def wait_value(prometheus_port, promql, wanted, timeout):
    """Waits until the query's value satisfies wanted(value); the last value seen."""
    end = time.time() + timeout
    value = None
    while time.time() < end:
        value = query_one(prometheus_port, promql)
        if value is not None and wanted(value):
            break
        time.sleep(0.25)
    return value


def start_prometheus(workdir, router_port):
    prometheus_port = st.free_tcp_port()
    config = os.path.join(workdir, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n"
                "  scrape_interval: %ds\n"
                "  scrape_timeout: %ds\n"
                "  evaluation_interval: %ds\n"
                "scrape_configs:\n"
                "  - job_name: norvane\n"
                "    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % (SCRAPE_INTERVAL, SCRAPE_INTERVAL, SCRAPE_INTERVAL,
                                                         router_port))
    log = open(os.path.join(workdir, "prometheus.log"), "wb")
    process = subprocess.Popen(["prometheus", "--config.file=" + config,
                                "--storage.tsdb.path=" + os.path.join(workdir, "data"),
                                "--web.listen-address=127.0.0.1:%d" % prometheus_port],
                               stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return process, prometheus_port, log


def scenario(net, checks, port):
    if not checks.check(shutil.which("prometheus") and shutil.which("promtool"),
                        "Prometheus is installed (tools/setup.sh --test)"):
        return
    code, headers, body = st.fetch(port, "/metrics")
    checks.check(code == 200 and headers.get("content-type") == "text/plain; version=0.0.4; charset=utf-8",
                 "/metrics is the text exposition format", (code, headers))
    lint = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, timeout=60)
    checks.check(lint.returncode == 0, "promtool finds nothing wrong with it",
                 (lint.stdout + lint.stderr).decode()[:2000])

    relay = net.relay("A-B")
    series = ('norvane_circuit_frames_dropped_total{job="norvane",circuit="127.0.0.1:%d",reason="malformed"}'
              % relay.port_a)
    workdir = tempfile.mkdtemp(prefix="norvane-prometheus-")
    process, prometheus_port, log = start_prometheus(workdir, port)
    try:
        up = wait_value(prometheus_port, 'up{job="norvane"}', lambda v: v == 1, 60)
        checks.check(up == 1, "Prometheus scrapes A", up)
        before = wait_value(prometheus_port, series, lambda v: True, 30)
        if not checks.check(before is not None, "Prometheus holds A's malformed-datagram counter of the bridge to B",
                            query(prometheus_port, "norvane_circuit_frames_dropped_total")
                            if up == 1 else "no scrape"):
            return
        # From the relay's own socket: the datagrams come from A's peer.
        for _ in range(MALFORMED):
            relay.sock_a.sendto(b"\x01\x02\x03\x04\x05", ("127.0.0.1", relay.router_port_a))
        after = wait_value(prometheus_port, series, lambda v: v >= before + MALFORMED, 30)
        # Some more scrapes: the counter stays where the datagrams moved it.
        time.sleep(3 * SCRAPE_INTERVAL)
        settled = query_one(prometheus_port, series)
        print("malformed on A's bridge to B: %s before, %s after, %s three scrapes later" % (before, after, settled))
        checks.check(after == before + MALFORMED and settled == after,
                     "PromQL reads the counter %d higher" % MALFORMED, (before, after, settled))

        if st.wait_converged(port, checks) is not None:
            adjacency = 'norvane_adjacency_up{neighbour="1.2",circuit="127.0.0.1:%d"}' % relay.port_a
            checks.check(wait_value(prometheus_port, adjacency, lambda v: v == 1, 10) == 1,
                         "PromQL sees the adjacency to 1.2 up on that circuit")
            nodes = wait_value(prometheus_port, "norvane_reachable_nodes", lambda v: v >= 4, 10)
            checks.check(nodes == 4, "PromQL sees A reach 1.11, 1.2, 1.101 and 1.102", nodes)
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()
        if checks.failures:
            with open(os.path.join(workdir, "prometheus.log"), "rb") as f:
                print("--- Prometheus's log\n" + f.read().decode("utf-8", "replace")[-4000:])
        shutil.rmtree(workdir, ignore_errors=True)


st.run(scenario)
