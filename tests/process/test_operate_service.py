"""The service as systemd runs it, without a running systemd (the test holds
the notification socket): a start-up that fails (an Ethernet circuit on no
such device) exits 1 and never sends READY=1; a router that starts sends
READY=1 only once its circuits are open. Its log survives both kinds of
rotation: logrotate's copytruncate (the next line lands at the start of the
emptied file) and a rename followed by SIGHUP (the next line goes to a new
file under the old name); three SIGHUPs later it still runs and stops cleanly
on SIGTERM. Every line also reaches standard output. Then `install` and
`uninstall` in a unit directory of the test's own."""
import errno
import os
import re
import shutil
import signal
import socket
import subprocess
import time

from host_support import Checker, DatagramSink, free_udp_port, norvane_path, read, temp_dir, wait_until, without_stamps

NORVANE = norvane_path()
c = Checker()


def service_env(d, notify, log_path):
    return dict(os.environ, NOTIFY_SOCKET=notify.address, NORVANE_SERVICE="1", NORVANE_LOG_FILE=log_path,
                NORVANE_SYSLOG_SOCKET=os.path.join(d, "no-syslog"))


# A start-up that fails after the configuration was read: exit 1, no READY=1.
with temp_dir() as d:
    with open(os.path.join(d, "norvane.ini"), "w") as f:
        f.write("[node]\naddress=1.1\n[ethernet]\ninterface=nosuch0\n")
    notify = DatagramSink(d, "notify")
    log_path = os.path.join(d, "norvane.log")
    p = subprocess.run([NORVANE], cwd=d, env=service_env(d, notify, log_path), capture_output=True, text=True,
                       timeout=30)
    messages = notify.collect(0.3)
    notify.close()
    what = "Ethernet circuit on no such device"
    reason = "Ethernet interface nosuch0 names no usable capture device"
    c.check(p.returncode == 1, what + ": exit status 1", str(p.returncode))
    c.check(not any("READY=1" in m for m in messages), what + ": never READY=1", repr(messages))
    c.check(messages[-1:] == ["STATUS=Start-up failed: " + reason], what + ": STATUS= says why", repr(messages))
    c.check(reason + "\n" in without_stamps(read(log_path)), what + ": the log says it too", read(log_path))
    c.check(p.stdout == read(log_path), what + ": the same lines on standard output", repr(p.stdout))

# A router that starts, its log rotated both ways.
with temp_dir() as d:
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    local = free_udp_port()
    with open(os.path.join(d, "norvane.ini"), "w") as f:
        f.write("[node]\naddress=1.1\n[bridge]\naddress=127.0.0.1:%d\nport=%d\n" % (peer.getsockname()[1], local))
    notify = DatagramSink(d, "notify")
    log_path = os.path.join(d, "norvane.log")
    with open(log_path, "w") as f:
        f.write("left from the last run\n" * 20)
    out_path = os.path.join(d, "stdout")
    out = open(out_path, "w")
    proc = subprocess.Popen([NORVANE], cwd=d, env=service_env(d, notify, log_path), stdout=out,
                            stderr=subprocess.STDOUT)

    def provoke(tag):
        """A malformed frame from the peer, which logs a caption line and a line of
        its bytes (tag 01 02). Packet problems are logged at most once a second,
        so the frame is sent again until its line is in the log."""
        text = "%02X 01 02" % tag
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            peer.sendto(bytes([tag, 1, 2]), ("127.0.0.1", local))
            if wait_until(lambda: text in read(log_path), 0.3):
                return True
        return False

    try:
        ready = notify.wait_for("READY=1", 10)
        c.check(ready, "READY=1 arrives", repr(notify.messages))
        # READY=1 comes after the circuits opened, so their lines are in the log.
        c.check("Handle for 127.0.0.1:%d (slot 1) is " % peer.getsockname()[1] in read(log_path),
                "circuits open before READY=1",
                read(log_path))
        c.check("left from the last run" not in read(log_path), "log emptied at start")

        # copytruncate: copy, then empty the file in place.
        c.check(provoke(0xA0), "malformed frame logged", read(log_path))
        shutil.copy(log_path, log_path + ".1")
        os.truncate(log_path, 0)
        c.check(provoke(0xA1), "a line after copytruncate", read(log_path))
        text = read(log_path)
        first = without_stamps(text)
        c.check(not text.startswith("\0") and (first.startswith("Malformed ethernet packet ignored.") or
                                               re.match(r"\d+ similar lines suppressed: Malformed", first)),
                "copytruncate: the next line starts the emptied file, no hole before it", repr(text[:80]))

        # rename, then SIGHUP: the router opens the old name again.
        os.rename(log_path, log_path + ".2")
        proc.send_signal(signal.SIGHUP)
        c.check(wait_until(lambda: os.path.exists(log_path), 10), "SIGHUP creates the log file again")
        c.check(provoke(0xA2), "lines after SIGHUP go to the new file",
                read(log_path))
        c.check("A2 01 02" not in read(log_path + ".2"), "the rotated file gets no new lines")
        for _ in range(3):
            proc.send_signal(signal.SIGHUP)
            time.sleep(0.1)
        c.check(provoke(0xA3), "still logging after more SIGHUPs")
        c.check(proc.poll() is None, "SIGHUP never ends the router", str(proc.poll()))
        c.check(not any("STOPPING=1" in m for m in notify.messages), "SIGHUP is no stop request",
                repr(notify.messages))
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            rc = proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            rc = proc.wait()
        out.close()
        peer.close()
        notify.close()
    c.check(rc == 0, "SIGTERM: exit status 0", str(rc))
    text = without_stamps(read(log_path))
    c.check(text.endswith("Main loop terminated\nShutdown complete\n"), "shutdown lines in the reopened file", text)
    journal = read(out_path)
    c.check(all(line in journal for line in read(log_path + ".1").splitlines() + read(log_path).splitlines()),
            "every line of every log file also on standard output", journal)

# install, then uninstall (any case) takes both pieces back.
with temp_dir() as d:
    units = os.path.join(d, "units")
    os.makedirs(units)
    unit = os.path.join(units, "norvane.service")
    link = os.path.join(units, "multi-user.target.wants", "norvane.service")
    env = dict(os.environ, NORVANE_SYSTEMD_DIR=units)

    def run(word, unit_dir=units):
        return subprocess.run([NORVANE, word], cwd=d, env=dict(env, NORVANE_SYSTEMD_DIR=unit_dir),
                              capture_output=True, text=True, timeout=20)

    p = run("install")
    c.check(p.stdout == "Service installed successfully\n", "install", repr(p.stdout))
    lines = read(unit).splitlines()
    for wanted in ("Restart=on-failure", "RestartSec=5s", "StartLimitIntervalSec=60", "StartLimitBurst=5", "Wants=network-online.target",
                   "After=network-online.target", "NoNewPrivileges=yes",
                   "CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN", "ProtectSystem=strict",
                   "ReadWritePaths=/var/log", "PrivateTmp=yes", "ProtectHome=read-only",
                   "ExecReload=/bin/kill -HUP $MAINPID"):
        c.check(wanted in lines, "unit holds " + wanted, "\n".join(lines))
    if shutil.which("systemd-analyze"):
        v = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, timeout=60)
        c.check(v.returncode == 0 and (v.stdout + v.stderr).strip() == "", "systemd-analyze verify accepts the unit",
                v.stdout + v.stderr)
        s = subprocess.run(["systemd-analyze", "security", "--offline=yes", unit], capture_output=True, text=True,
                           timeout=60)
        level = [l for l in s.stdout.splitlines() if l.startswith("→ Overall exposure level")]
        print("systemd-analyze security:", level)
        # Without the confinement lines the score is 9.6 UNSAFE; with them it must be well below.
        c.check(len(level) == 1 and float(level[0].split(":")[1].split()[0]) < 5.0,
                "systemd-analyze security rates the unit below 5", s.stdout[-2000:])
    for word in ("uninstall", "UNINSTALL"):
        p = run(word)
        expected = ("Service uninstalled successfully\n" if word == "uninstall" else
                    "Cannot remove the service: %s does not exist: the service is not installed\n" % unit)
        status = 0 if word == "uninstall" else 1
        c.check(p.returncode == status and p.stdout == expected, word + " prints " + expected.strip(),
                repr((p.returncode, p.stdout)))
    c.check(not os.path.lexists(unit) and not os.path.lexists(link), "uninstall removed the unit and its link")
    missing = os.path.join(d, "no such dir")
    p = run("Uninstall", missing)
    c.check(p.returncode == 1 and p.stdout == "Cannot remove the service: the systemd unit directory %s is not "
            "writable: %s (%d)\n" % (missing, os.strerror(errno.ENOENT), errno.ENOENT),
            "uninstall without a unit directory", repr((p.returncode, p.stdout)))
    p = run("install")
    c.check(p.stdout == "Service installed successfully\n", "installs again after uninstall", repr(p.stdout))
c.finish()
