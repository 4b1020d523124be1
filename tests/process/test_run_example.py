"""The README's run command, tools/run-example.sh (given the built program
through NORVANE_PROGRAM, so that it does not build): two routers bridged to
each other on loopback print their status pages' addresses, both log
"Adjacency up" (within two hello periods, 30 s, and a margin), both pages
answer, and one Ctrl-C (SIGINT to the script) stops both through their
shutdown, the script then exiting 0."""
import os
import signal
import subprocess
import time
import urllib.request

from host_support import Checker, norvane_path, read, temp_dir, wait_until

NORVANE = norvane_path()
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "run-example.sh")
URLS = ["http://127.0.0.1:8711/", "http://127.0.0.1:8712/"]
UP = ["[1.1] ", "Adjacency up 1.2 (Slot 17) on 127.0.0.1:4712"], ["[1.2] ", "Adjacency up 1.1 (Slot 17) on 127.0.0.1:4711"]
c = Checker()


def has(text, prefix, line):
    return any(l.startswith(prefix) and l.endswith(line) for l in text.splitlines())


with temp_dir() as d:
    out_path = os.path.join(d, "out.log")
    with open(out_path, "w") as out:
        proc = subprocess.Popen(["bash", SCRIPT], env=dict(os.environ, NORVANE_PROGRAM=NORVANE), stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        up = wait_until(lambda: all(has(read(out_path), p, l) for p, l in UP) or proc.poll() is not None, 45)
        text = read(out_path)
        c.check(up and proc.poll() is None, "both routers say Adjacency up", text)
        c.check(all(u in text.splitlines()[0] for u in URLS), "the first line gives both status pages", text)
        for url in URLS:
            try:
                with urllib.request.urlopen(url, timeout=5) as page:
                    c.check(page.status == 200, url + " answers", str(page.status))
            except OSError as e:
                c.check(False, url + " answers", str(e))
        proc.send_signal(signal.SIGINT)
        try:
            rc = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            rc = proc.wait()
    text = read(out_path)
    c.check(rc == 0, "Ctrl-C: the script exits 0", str(rc))
    for name in ("[1.1] ", "[1.2] "):
        lines = [l for l in text.splitlines() if l.startswith(name)]
        c.check(lines and lines[-1].endswith("Shutdown complete"), name + "ends with Shutdown complete", text)
c.finish()
