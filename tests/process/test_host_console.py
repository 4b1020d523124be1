"""Console mode with a wrong norvane.ini: each mistake is said with the line
it is on, the run's first line says the version, the last says that the
router is not running, and the program exits with status 1. Mistakes the
router can pass over (an unknown section or key) are warned about with their
line and the router runs; SIGTERM then stops it with status 0."""
import os
import signal
import subprocess

from host_support import (Checker, console_env, every_line_stamped, norvane_path, program_version, temp_dir,
                          wait_until, without_stamps, read)

NORVANE = norvane_path()
VERSION = program_version(NORVANE)
FAILED = "Start-up failed: the router is not running"
NODE = "[node]\naddress=1.1\n"
BRIDGE = "[bridge]\naddress=127.0.0.1:4712\nport=4711\n"
SENDS = "Bridge interface sends to 127.0.0.1:4712 and listens on 4711"

# (what, norvane.ini or None for no file, the lines between the start line
# and FAILED). Only the last case loads its file, so only its start line
# names the node.
FAILING = [
    ("no file", None, ["Could not open the configuration file: {dir}/norvane.ini: No such file or directory",
                       "Node section missing from configuration file"]),
    ("priority 200", NODE + "priority=200\n" + BRIDGE,
     ["Router priority 200 is out of range: must be 0 to 127 (line 3)", SENDS]),
    ("priority as a word", NODE + "priority=high\n" + BRIDGE,
     ['The value of priority is not a number: "high" (line 3)', SENDS]),
    ("address with a comma", "[node]\naddress=1,5\n" + BRIDGE,
     ["Node address must be in the form <area>.<node> (line 2)",
      "Node address must be defined in the configuration file (line 1)", SENDS]),
    ("level 3", NODE + "level=3\n" + BRIDGE,
     ["Routing level 3 is not supported: level must be 1 or 2 (line 3)", SENDS]),
    ("a mistyped section only", NODE + "[bridges]\naddress=127.0.0.1:4712\nport=4711\n",
     ['Unknown section "[bridges]" ignored, with its lines (line 3)', "No circuits defined"]),
    ("port 99999", NODE + "[bridge]\naddress=127.0.0.1:4712\nport=99999\n",
     ["Port 99999 is out of range: must be 1 to 65535 (line 5)", "Port not defined for bridge circuit (line 3)",
      "No circuits defined"]),
    ("cost 99", NODE + BRIDGE + "cost=99\n",
     ["Circuit cost 99 is out of range: must be 1 to 25 (line 6)", SENDS]),
    ("cost 0", NODE + BRIDGE + "cost=0\n",
     ["Circuit cost 0 is out of range: must be 1 to 25 (line 6)", SENDS]),
    ("two bridges on one port", NODE + BRIDGE + "[bridge]\naddress=127.0.0.1:4713\nport=4711\n",
     [SENDS, "Bridge interface sends to 127.0.0.1:4713 and listens on 4711",
      "Sockets: bind error 98 (Bridge 127.0.0.1:4713: cannot listen on port 4711: Address already in use)"]),
]

# (what, norvane.ini, warning lines expected before the router runs)
RUNNING = [
    ("a mistyped key", NODE + "leve=1\n" + BRIDGE, ['Unknown key "leve" in [node] ignored (line 3)']),
    ("level under a mistyped section", NODE + "[nod]\nlevel=1\n" + BRIDGE,
     ['Unknown section "[nod]" ignored, with its lines (line 3)']),
]

c = Checker()
for what, ini, middle in FAILING:
    with temp_dir() as d:
        if ini is not None:
            with open(os.path.join(d, "norvane.ini"), "w") as f:
                f.write(ini)
        try:
            p = subprocess.run([NORVANE], cwd=d, env=console_env(d), capture_output=True, text=True, timeout=20,
                               stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            c.check(False, what + ": the program ends by itself")
            continue
        lines = without_stamps(p.stdout).splitlines()
        start = "norvane %s starting" % VERSION + (": node 1.1, level 2" if what == FAILING[-1][0] else "")
        expected = [start] + [m.format(dir=os.path.realpath(d)) for m in middle] + [FAILED]
        c.check(p.returncode == 1, what + ": exit status 1", str(p.returncode))
        c.check(lines == expected, what + ": messages", repr(lines))
        c.check(every_line_stamped(p.stdout), what + ": every line stamped", repr(p.stdout))
        c.check(p.stderr == "", what + ": nothing on standard error", repr(p.stderr))
        c.check(not os.path.exists(os.path.join(d, "units")), what + ": nothing installed")

for what, ini, warnings in RUNNING:
    with temp_dir() as d:
        with open(os.path.join(d, "norvane.ini"), "w") as f:
            f.write(ini)
        out_path = os.path.join(d, "out.log")
        with open(out_path, "w") as out:
            proc = subprocess.Popen([NORVANE], cwd=d, env=console_env(d), stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL)
            started = wait_until(lambda: "Main loop start" in read(out_path) or proc.poll() is not None, 10)
            proc.send_signal(signal.SIGTERM)
            rc = proc.wait(timeout=15)
        lines = without_stamps(read(out_path)).splitlines()
        c.check(started, what + ": the router runs", repr(lines))
        c.check(lines[:len(warnings) + 2] == ["norvane %s starting: node 1.1, level 2" % VERSION] + warnings + [SENDS],
                what + ": the start line names level 2, then the warning with its line", repr(lines))
        c.check(rc == 0 and lines[-1:] == ["Shutdown complete"], what + ": SIGTERM stops it with status 0",
                repr((rc, lines[-3:])))
c.finish()
