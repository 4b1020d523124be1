"""Console mode: the program started from a shell in a directory with a bad
or missing norvane.ini logs the configuration messages to standard output,
every line stamped, never enters the main loop, and exits with status 0."""
import os
import subprocess

from host_support import Checker, every_line_stamped, norvane_path, temp_dir, without_stamps

NORVANE = norvane_path()
MISSING = "Could not open the configuration file: norvane.iniNode section missing from configuration file\n"

# (what, norvane.ini or None for no file, arguments, expected output without stamps)
CASES = [
    ("no file", None, [], MISSING),
    ("install2 is no install word", None, ["install2"], MISSING),
    ("-install is no install word", None, ["-install"], MISSING),
    ("install as the second argument", None, ["run", "install"], MISSING),
    ("no circuits", "[node]\naddress=1.1\n", [], "No circuits defined\n"),
    ("no node section", "[ethernet]\ninterface=eth0\n", [],
     "Ethernet interface is: eth0\nNode section missing from configuration file\n"),
    ("bridge without port", "[node]\naddress=1.1\n[bridge]\naddress=127.0.0.1:4712\n", [],
     "Port not defined for bridge circuit\nNo circuits defined\n"),
    ("address out of range", "[node]\naddress=64.1\n[bridge]\naddress=127.0.0.1:4712\nport=4711\n", [],
     "Node address 64.1 is out of range: area must be 1 to 63 and node 1 to 1023\n"
     "Bridge interface sends to 127.0.0.1:4712 and listens on 4711\n"),
    ("level 3", "[node]\naddress=1.1\nlevel=3\n[bridge]\naddress=127.0.0.1:4712\nport=4711\n", [],
     "Routing level 3 is not supported: level must be 1 or 2\n"
     "Bridge interface sends to 127.0.0.1:4712 and listens on 4711\n"),
]

c = Checker()
for what, ini, args, expected in CASES:
    with temp_dir() as d:
        if ini is not None:
            with open(os.path.join(d, "norvane.ini"), "w") as f:
                f.write(ini)
        env = dict(os.environ)
        for name in ("NOTIFY_SOCKET", "NORVANE_SERVICE"):
            env.pop(name, None)
        # A systemd marker without the socket is still console mode.
        env["NORVANE_SERVICE"] = "1"
        env["NORVANE_SYSTEMD_DIR"] = os.path.join(d, "units")  # never written: nothing installs
        p = subprocess.run([NORVANE] + args, cwd=d, env=env, capture_output=True, text=True, timeout=20)
        c.check(p.returncode == 0, what + ": exit status 0", str(p.returncode))
        c.check(without_stamps(p.stdout) == expected, what + ": messages", repr(p.stdout))
        c.check(every_line_stamped(p.stdout), what + ": every line stamped", repr(p.stdout))
        c.check("Main loop start" not in p.stdout, what + ": main loop never starts")
        c.check(p.stderr == "", what + ": nothing on standard error", repr(p.stderr))
        c.check(not os.path.exists(os.path.join(d, "units")), what + ": nothing installed")
c.finish()
