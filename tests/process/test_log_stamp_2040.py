#!/usr/bin/env python3
"""Log stamps past January 2038: the program run with its wall clock moved to
June 2040 (the preloaded shifted_wall_clock library) stamps its lines with
that date. A 32-bit build with a 32-bit time_t cannot: its time() fails, and
its stamps read 1969."""
import calendar
import os
import re
import subprocess

from host_support import Checker, norvane_path, temp_dir

NORVANE = norvane_path()
PRELOAD = os.environ["NORVANE_SHIFTED_WALL_CLOCK"]  # set by CTest
TARGET = calendar.timegm((2040, 6, 1, 12, 0, 0))
STAMP = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) ", re.M)


def run_with_clock_in_2040():
    env = dict(os.environ, NORVANE_WALL_CLOCK=str(TARGET), TZ="UTC")
    for name in ("NOTIFY_SOCKET", "NORVANE_SERVICE"):
        env.pop(name, None)
    with open(NORVANE, "rb") as f:
        emulated = f.read(2) == b"#!"
    if emulated:
        # A wrapper that runs the program under qemu: the preload is for the
        # emulated program, not for the shell and qemu on the way.
        env["QEMU_SET_ENV"] = "LD_PRELOAD=" + PRELOAD
    else:
        env["LD_PRELOAD"] = PRELOAD
    with temp_dir() as d:
        # No norvane.ini: the configuration messages are logged and the program ends.
        return subprocess.run([NORVANE], cwd=d, env=env, capture_output=True, text=True, timeout=120)


c = Checker()
p = run_with_clock_in_2040()
c.check(p.returncode == 1, "exit status 1, a failed start-up", str(p.returncode))
c.check("Could not open the configuration file" in p.stdout, "the configuration message is logged", repr(p.stdout))
stamps = [calendar.timegm(tuple(int(x) for x in m.groups())) for m in STAMP.finditer(p.stdout)]
c.check(len(stamps) > 0, "the lines are stamped", repr(p.stdout))
c.check(all(TARGET <= s < TARGET + 120 for s in stamps), "every stamp is 2040-06-01 12:00, within the run",
        repr(STAMP.findall(p.stdout)))
c.check("cannot be preloaded" not in p.stderr, "the clock library was loaded", repr(p.stderr))
c.finish()
