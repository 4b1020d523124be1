"""A router that starts: a bridge circuit to a peer on 127.0.0.1 (the test
holds the peer's UDP port). In service mode, started as systemd starts the
unit, it reports READY=1, writes its log file (and the same lines to
standard output, the journal) and, on SIGTERM, reports
STOPPING=1, logs "Main loop terminated", runs the shutdown, logs "Shutdown
complete" and exits 0. (Console mode's stop: test_host_console_stop.py.)"""
import os
import signal
import socket
import subprocess
import sys
import time

from host_support import (Checker, DatagramSink, every_line_stamped, free_udp_port, norvane_path, program_version, read, temp_dir,
                          wait_until, without_stamps)

NORVANE = norvane_path()
c = Checker()



def write_ini(d):
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    local = free_udp_port()
    with open(os.path.join(d, "norvane.ini"), "w") as f:
        f.write("[node]\naddress=1.1\nlevel=2\n[bridge]\naddress=127.0.0.1:%d\nport=%d\n" % (peer.getsockname()[1], local))
    return peer, "Bridge interface sends to 127.0.0.1:%d and listens on %d\n" % (peer.getsockname()[1], local)


def fail_if_no_bridge(log_text, config_line, proc):
    if proc.poll() is not None and without_stamps(log_text) == config_line:
        print("FAIL: the router ended after its configuration line: the bridge circuit did not open")
        sys.exit(1)


# Service mode.
with temp_dir() as d:
    peer, config_line = write_ini(d)
    peer_port = peer.getsockname()[1]
    notify = DatagramSink(d, "notify")
    log_path = os.path.join(d, "norvane.log")
    env = dict(os.environ, NOTIFY_SOCKET=notify.address, NORVANE_SERVICE="1", NORVANE_LOG_FILE=log_path,
               NORVANE_SYSLOG_SOCKET=os.path.join(d, "no-syslog"))
    proc = subprocess.Popen([NORVANE], cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready = notify.wait_for("READY=1", 10)
    started = wait_until(lambda: "Main loop start" in read(log_path) or proc.poll() is not None, 10)
    fail_if_no_bridge(read(log_path), config_line, proc)
    c.check(ready, "READY=1 arrives", repr(notify.messages))
    c.check(started and proc.poll() is None, "service running with its main loop", read(log_path))
    time.sleep(1.5)  # a few timers run
    proc.send_signal(signal.SIGTERM)
    try:
        out, err = proc.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        c.check(False, "service ends after SIGTERM")
    notify.collect(0.2)
    notify.close()
    peer.close()
    log = read(log_path)
    lines = without_stamps(log).splitlines()
    c.check(proc.returncode == 0, "exit status 0", str(proc.returncode))
    # Every log line also goes to standard output, for the journal.
    c.check(out == log and err == "", "the log lines, and only those, on standard output", repr(out + err))
    c.check(every_line_stamped(log), "log lines stamped", repr(log))
    c.check(lines[:2] == ["norvane %s starting: node 1.1, level 2" % program_version(NORVANE), config_line.rstrip("\n")],
            "the start line, then the configuration line", repr(lines))
    c.check("Main loop start" in lines, "main loop started", repr(lines))
    c.check(any(l.startswith("Handle for 127.0.0.1:%d (slot 1) is " % peer_port) for l in lines), "handle line",
            repr(lines))
    if "Main loop terminated" in lines:
        after = lines[lines.index("Main loop terminated"):]
        c.check(after[-1] == "Shutdown complete", "shutdown steps end with Shutdown complete", repr(after))
    else:
        c.check(False, "Main loop terminated logged on SIGTERM", repr(lines))
    states = [m.split("\n")[0] for m in notify.messages]
    c.check(states == ["STATUS=Starting (check point 1)", "READY=1", "STOPPING=1", "STOPPING=1",
                       "STATUS=Stopped (exit code 0)"], "status sequence", repr(notify.messages))
    c.check([m for m in notify.messages if m.startswith("STOPPING=1")] ==
            ["STOPPING=1\nSTATUS=Stopping (check point 2)", "STOPPING=1\nSTATUS=Stopping (check point 3)"],
            "stop pending twice with check points 2 and 3", repr(notify.messages))

c.finish()
