"""A stop request while the service starts: started as systemd starts the
unit, the program gets SIGTERM during its start, 100 times. Wherever in the
start the signal falls, the router must run its normal shutdown ("Main loop
terminated", "Shutdown complete", "STATUS=Stopped") and exit 0 within a few
seconds: neither die by the signal nor lose it and run on.

The signal is sent once the program holds SIGTERM back (its blocked set in
/proc/PID/status), which it does first thing in main: before that, while the
system still loads it, no code of the program runs and the default action
ends it, which systemd counts as a clean stop. From that moment the delays
of half the runs are spread from 0 to one and a half times the program's own time to READY=1,
measured first (about 3 ms for the plain build, 11 ms with sanitizers); half
the runs send it at once.
"""
import os
import signal
import socket
import subprocess
import time

from host_support import Checker, DatagramSink, free_udp_port, norvane_path, read, temp_dir, without_stamps

NORVANE = norvane_path()
RUNS = 100
# One processor for the program, as on a small machine: its two threads take
# turns, which makes the start's windows as wide as they get.
CPU = max(os.sched_getaffinity(0))
c = Checker()


def holds_sigterm(pid):
    """Whether the process's main thread has SIGTERM blocked."""
    for line in read("/proc/%d/status" % pid).splitlines():
        if line.startswith("SigBlk:"):
            return (int(line.split()[1], 16) >> (signal.SIGTERM - 1)) & 1 == 1
    return False


with temp_dir() as d:
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    with open(os.path.join(d, "norvane.ini"), "w") as f:
        f.write("[node]\naddress=1.1\nlevel=2\n[bridge]\naddress=127.0.0.1:%d\nport=%d\n"
                % (peer.getsockname()[1], free_udp_port()))

    def start(name):
        notify = DatagramSink(d, "notify-" + name)
        log_path = os.path.join(d, "norvane-%s.log" % name)
        env = dict(os.environ, NOTIFY_SOCKET=notify.address, NORVANE_SERVICE="1", NORVANE_LOG_FILE=log_path,
                   NORVANE_SYSLOG_SOCKET=os.path.join(d, "no-syslog"))
        proc = subprocess.Popen([NORVANE], cwd=d, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=lambda: os.sched_setaffinity(0, {CPU}))
        return proc, notify, log_path

    # How long this build takes to be ready, stopped only once it is.
    ready_times = []
    for i in range(3):
        began = time.monotonic()
        proc, notify, _ = start("ready-%d" % i)
        ready = notify.wait_for("READY=1", 10)
        ready_times.append(time.monotonic() - began)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)
        notify.close()
        c.check(ready and proc.returncode == 0, "a start without an early stop gets ready and stops",
                "%s, exit status %s" % (notify.messages, proc.returncode))
    span = 1.5 * sorted(ready_times)[1]
    print("ready after %s ms; stops spread over %.2f ms" % (["%.1f" % (t * 1000) for t in ready_times], span * 1000))

    outcomes = []
    for run in range(RUNS):
        # Half the runs at once: the first moments after the hold are the
        # narrowest part of the start; the other half spread over the rest.
        delay = 0 if run < RUNS // 2 else (run - RUNS // 2) * span / (RUNS - RUNS // 2)
        what = "run %d (SIGTERM %.2f ms after the hold)" % (run, delay * 1000)
        proc, notify, log_path = start(str(run))
        deadline = time.monotonic() + 10
        while proc.poll() is None and not holds_sigterm(proc.pid) and time.monotonic() < deadline:
            pass
        held = proc.poll() is None and holds_sigterm(proc.pid)
        c.check(held, what + ": the program holds SIGTERM back while it starts")
        time.sleep(delay)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            c.check(False, what + ": ends within 10 s")
        notify.collect(0.05)
        notify.close()
        lines = without_stamps(read(log_path)).splitlines()
        c.check(proc.returncode == 0, what + ": exit status 0", str(proc.returncode))
        c.check("Main loop terminated" in lines and lines[-1:] == ["Shutdown complete"],
                what + ": the normal shutdown ran", repr(lines))
        c.check(any(m.startswith("STATUS=Stopped (exit code 0)") for m in notify.messages),
                what + ": stopped reported", repr(notify.messages))
        outcomes.append("exit status %s" % proc.returncode)
    peer.close()
    print("%d runs: %s" % (RUNS, {o: outcomes.count(o) for o in sorted(set(outcomes))}))
c.finish()
