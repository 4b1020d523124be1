"""The command line: --help prints the usage and --version the version, both
with status 0; any other word, or a second argument, prints the usage on
standard error and exits 2 without starting a router. install and uninstall
that fail exit 1 with words that fit the platform (here systemd's)."""
import errno
import os
import subprocess

from host_support import Checker, console_env, norvane_path, temp_dir

NORVANE = norvane_path()
c = Checker()

with temp_dir() as d:
    # A configuration that would start a router: nothing here may start it.
    with open(os.path.join(d, "norvane.ini"), "w") as f:
        f.write("[node]\naddress=1.1\n[bridge]\naddress=127.0.0.1:4712\nport=4711\n")
    env = console_env(d)

    def run(*words):
        try:
            return subprocess.run([NORVANE, *words], cwd=d, env=env, capture_output=True, text=True, timeout=10,
                                  stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(e.cmd, None, "", "")

    help_text = run("--help")
    c.check(help_text.returncode == 0 and help_text.stdout.startswith("usage: norvane [install | uninstall | "
                                                                      "--help | --version]\n"),
            "--help: usage on standard output, status 0", repr((help_text.returncode, help_text.stdout)))
    for word in ("install", "uninstall", "--help", "--version", "Exit status"):
        c.check(word in help_text.stdout, "the usage names " + word)
    c.check(run("-h").stdout == help_text.stdout, "-h is --help")
    v = run("--version")
    c.check(v.returncode == 0 and v.stdout.startswith("norvane ") and len(v.stdout.split()) == 2,
            "--version: one line, status 0", repr((v.returncode, v.stdout)))

    # (arguments) that are no command: the usage, status 2, no router.
    for words in (["--bogus"], ["install2"], ["-install"], ["run"], ["run", "install"], ["install", "now"],
                  ["--version", "x"]):
        p = run(*words)
        c.check(p.returncode == 2, "%s: status 2" % words, str(p.returncode))
        c.check(p.stderr == help_text.stdout and p.stdout == "", "%s: the usage on standard error" % words,
                repr((p.stdout, p.stderr)))
    c.check(not os.path.exists(os.path.join(d, "units")), "nothing was installed")

    # install and uninstall failures: status 1 and systemd's words.
    units = os.path.join(d, "units")
    unit = os.path.join(units, "norvane.service")
    p = run("uninstall")
    c.check(p.returncode == 1 and p.stdout == "Cannot remove the service: the systemd unit directory %s is not "
            "writable: %s (%d)\n" % (units, os.strerror(errno.ENOENT), errno.ENOENT),
            "uninstall without a unit directory", repr((p.returncode, p.stdout)))
    os.makedirs(units)
    p = run("uninstall")
    c.check(p.returncode == 1 and p.stdout == "Cannot remove the service: %s does not exist: the service is not "
            "installed\n" % unit, "uninstall of what is not installed", repr((p.returncode, p.stdout)))
    p = run("install")
    c.check(p.returncode == 0 and p.stdout == "Service installed successfully\n", "install", repr(p.stdout))
    p = run("install")
    c.check(p.returncode == 1 and p.stdout == "Cannot install the service: %s exists already (norvane uninstall "
            "removes it)\n" % unit, "a second install", repr((p.returncode, p.stdout)))
    for text in (p.stdout, run("uninstall").stdout):
        c.check("CreateService" not in text and "OpenSCManager" not in text and "DeleteService" not in text,
                "no Windows words on Linux", text)
c.finish()
