"""Service mode started the way systemd starts the installed unit
(NOTIFY_SOCKET and NORVANE_SERVICE=1), without a running systemd: the test
holds the notification socket and the system-log socket itself. These runs
fail their start-up or set-up, so they need no network peer: each exits 1,
never sends READY=1 and says why in its last STATUS=."""
import os
import subprocess

from host_support import (Checker, DatagramSink, every_line_stamped, norvane_path, program_version, temp_dir,
                          without_stamps)

NORVANE = norvane_path()
START = "norvane %s starting\n" % program_version(NORVANE)
FAILED = "Start-up failed: the router is not running\n"
c = Checker()


def run_service(d, notify_address, log_path, ini):
    if ini is not None:
        with open(os.path.join(d, "norvane.ini"), "w") as f:
            f.write(ini)
    syslog = DatagramSink(d, "syslog")
    env = dict(os.environ, NOTIFY_SOCKET=notify_address, NORVANE_SERVICE="1", NORVANE_LOG_FILE=log_path,
               NORVANE_SYSLOG_SOCKET=syslog.address)
    p = subprocess.run([NORVANE], cwd=d, env=env, capture_output=True, text=True, timeout=30)
    events = syslog.collect(0.2)
    syslog.close()
    return p, events


def states(messages):
    return [m.split("\n")[0] for m in messages]


# (what, abstract socket, norvane.ini, the reason, the log lines between START and FAILED)
for what, abstract, ini, reason, middle in [
    ("missing configuration, socket path", False, None,
     "Could not open the configuration file: {dir}/norvane.ini: No such file or directory",
     "Could not open the configuration file: {dir}/norvane.ini: No such file or directory\n"
     "Node section missing from configuration file\n"),
    ("no circuits, abstract socket", True, "[node]\naddress=1.1\n", "No circuits defined", "No circuits defined\n"),
]:
    with temp_dir() as d:
        reason = reason.format(dir=os.path.realpath(d))
        expected_log = START + middle.format(dir=os.path.realpath(d)) + FAILED
        notify = DatagramSink(d, "notify", abstract=abstract)
        log_path = os.path.join(d, "norvane.log")
        with open(log_path, "w") as f:
            f.write("left from an earlier run\n" * 50)
        p, events = run_service(d, notify.address, log_path, ini)
        messages = notify.collect(0.2)
        notify.close()
        log = open(log_path).read()
        c.check(p.returncode == 1, what + ": exit status 1", str(p.returncode))
        c.check(p.stdout == log and p.stderr == "", what + ": the log lines on standard output (the journal)",
                repr(p.stdout + p.stderr))
        c.check(states(messages) == ["STATUS=Starting (check point 1)",
                                     "STATUS=Start-up failed: " + reason],
                what + ": starting, then failed with the reason, never ready", repr(messages))
        c.check(len(messages) > 0 and "EXTEND_TIMEOUT_USEC=3000000" in messages[0], what + ": start wait hint",
                repr(messages))
        c.check(without_stamps(log) == expected_log, what + ": log file emptied and written", repr(log))
        c.check(every_line_stamped(log), what + ": log lines stamped", repr(log))
        c.check(events == [], what + ": nothing in the system log", repr(events))

with temp_dir() as d:
    what = "log file cannot be opened"
    notify = DatagramSink(d, "notify")
    log_path = os.path.join(d, "no such dir", "norvane.log")
    p, events = run_service(d, notify.address, log_path, "[node]\naddress=1.1\n")
    messages = notify.collect(0.2)
    notify.close()
    text = "Could not open the log file %s: No such file or directory (2)" % log_path
    c.check(p.returncode == 1, what + ": exit status 1", str(p.returncode))
    c.check(p.stderr == text + "\n", what + ": said on standard error", repr(p.stderr))
    c.check(len(events) == 1 and events[0].startswith("<27>Norvane[") and events[0].endswith("]: " + text),
            what + ": said in the system log", repr(events))
    c.check(states(messages) == ["STATUS=Starting (check point 1)", "STATUS=" + text],
            what + ": failed with the reason, never ready", repr(messages))

with temp_dir() as d:
    what = "notification socket name too long"
    p, events = run_service(d, os.path.join(d, "x" * 200), os.path.join(d, "norvane.log"), None)
    c.check(p.returncode == 1, what + ": exit status 1", str(p.returncode))
    c.check(len(events) == 1 and events[0].endswith("]: RegisterServiceCtrlHandler failed with 22"),
            what + ": set-up failure in the system log", repr(events))
    c.check(not os.path.exists(os.path.join(d, "norvane.log")), what + ": no log file, no start-up")
c.finish()
