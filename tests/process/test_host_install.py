"""`norvane install` writes norvane.service into the unit directory (here a
temporary one through NORVANE_SYSTEMD_DIR), enables it for boot, and a second
install fails (exit status 1) saying that the unit exists already."""
import errno
import os
import shutil
import subprocess

from host_support import Checker, norvane_path, temp_dir

NORVANE = norvane_path()
c = Checker()


def install(word, cwd, unit_dir, program=NORVANE):
    env = dict(os.environ, NORVANE_SYSTEMD_DIR=unit_dir)
    return subprocess.run([program, word], cwd=cwd, env=env, capture_output=True, text=True, timeout=20)


def verify(unit, what):
    """systemd-analyze verify (package systemd, which tools/setup.sh --test
    installs) finds nothing to say about the unit."""
    try:
        p = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        c.check(False, what + ": systemd-analyze verify runs", str(e))
        return
    c.check(p.returncode == 0 and p.stderr.strip() == "" and p.stdout.strip() == "",
            what + ": systemd-analyze verify accepts the unit", p.stdout + p.stderr)


with temp_dir() as d:
    # A trivial good unit first, so that a verifier that cannot work here is
    # told apart from a fault in the unit norvane writes.
    probe = os.path.join(d, "probe.service")
    with open(probe, "w") as f:
        f.write("[Service]\nType=oneshot\nExecStart=/bin/true\n")
    c.check(shutil.which("systemd-analyze") is not None, "systemd-analyze is installed (package systemd)")
    verify(probe, "a trivial unit")
    # A working directory with a blank and a "%" in its name, as a user might have.
    work = os.path.join(d, "router 100%")
    units = os.path.join(d, "units")
    os.makedirs(work)
    os.makedirs(units)
    unit = os.path.join(units, "norvane.service")
    link = os.path.join(units, "multi-user.target.wants", "norvane.service")

    p = install("install", work, units)
    c.check(p.returncode == 0, "first install exits 0", str(p.returncode))
    c.check(p.stdout == "Service installed successfully\n", "first install message", repr(p.stdout))
    c.check(os.path.isfile(unit), "unit written")
    text = open(unit).read() if os.path.isfile(unit) else ""
    lines = text.splitlines()
    c.check('ExecStart="%s"' % NORVANE.replace("%", "%%") in lines, "ExecStart is the absolute program path", text)
    c.check("WorkingDirectory=" + work.replace("%", "%%") in lines, "WorkingDirectory is where install ran", text)
    for wanted in ("Type=notify", "Environment=NORVANE_SERVICE=1", "WantedBy=multi-user.target"):
        c.check(wanted in lines, "unit holds " + wanted, text)
    c.check(os.path.islink(link) and os.path.realpath(link) == os.path.realpath(unit),
            "enabled: linked from multi-user.target.wants")
    verify(unit, "first install")

    p = install("INSTALL", work, units)
    c.check(p.returncode == 1, "second install exits 1", str(p.returncode))
    c.check(p.stdout == "Cannot install the service: %s exists already (norvane uninstall removes it)\n" % unit,
            "second install reports the existing service", repr(p.stdout))
    c.check(open(unit).read() == text, "second install leaves the unit alone")

    # Started by a relative name, any case of the word: the unit still names the absolute path.
    other = os.path.join(d, "other")
    os.makedirs(other)
    os.symlink(NORVANE, os.path.join(other, "norvane"))
    units2 = os.path.join(d, "units2")
    os.makedirs(units2)
    p = install("Install", other, units2, program="./norvane")
    c.check(p.stdout == "Service installed successfully\n", "relative start installs", repr(p.stdout))
    text2 = open(os.path.join(units2, "norvane.service")).read()
    c.check('ExecStart="%s"' % os.path.realpath(NORVANE) in text2.splitlines(), "relative start: absolute ExecStart",
            text2)
    c.check("WorkingDirectory=" + other in text2.splitlines(), "relative start: working directory", text2)

    missing = os.path.join(d, "no such dir")
    p = install("install", work, missing)
    c.check(p.returncode == 1, "missing unit directory exits 1", str(p.returncode))
    c.check(p.stdout == "Cannot install the service: the systemd unit directory %s is not writable: %s (%d)\n"
            % (missing, os.strerror(errno.ENOENT), errno.ENOENT), "missing unit directory message", repr(p.stdout))
c.finish()
