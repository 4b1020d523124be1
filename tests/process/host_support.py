"""Helpers shared by the host process tests: arguments, temp dirs, stamps,
polling, a notification socket playing systemd's part."""
import argparse
import os
import re
import socket
import sys
import tempfile
import time

STAMP = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} ", re.M)


def norvane_path():
    parser = argparse.ArgumentParser()
    parser.add_argument("--norvane", required=True)
    args = parser.parse_args()
    return os.path.abspath(args.norvane)


def program_version(program):
    """The version the program says with --version ("norvane 1.0.0")."""
    import subprocess
    return subprocess.run([program, "--version"], capture_output=True, text=True, timeout=10).stdout.split()[1]


def console_env(directory):
    """The environment of a console run: no systemd notification socket, and
    a unit directory of the test's own that nothing may write."""
    env = dict(os.environ)
    env.pop("NOTIFY_SOCKET", None)
    env["NORVANE_SYSTEMD_DIR"] = os.path.join(directory, "units")
    return env


def without_stamps(text):
    return STAMP.sub("", text)


def every_line_stamped(text):
    lines = text.splitlines()
    return len(lines) > 0 and all(STAMP.match(line) for line in lines)


def wait_until(predicate, timeout):
    """Polls predicate every 50 ms for timeout seconds; its last answer counts."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def read(path):
    """The file's text, or "" while it does not exist (yet) or cannot be read."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def free_udp_port():
    """A port for the router to bind, picked by the kernel and released again;
    safe because each process test has a loopback of its own (own_network.sh)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class DatagramSink:
    """An AF_UNIX datagram socket the program sends to (NOTIFY_SOCKET, the
    system log); abstract when the name starts with '@'."""

    def __init__(self, directory, name, abstract=False):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if abstract:
            self.address = "@" + name + "-" + str(os.getpid())
            self.sock.bind("\0" + self.address[1:])
        else:
            self.address = os.path.join(directory, name)
            self.sock.bind(self.address)
        self.messages = []

    def collect(self, timeout):
        """Messages arriving within timeout seconds, appended to self.messages."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return self.messages
            self.sock.settimeout(left)
            try:
                self.messages.append(self.sock.recv(4096).decode())
            except socket.timeout:
                return self.messages

    def wait_for(self, text, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in m for m in self.messages):
                return True
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                self.messages.append(self.sock.recv(4096).decode())
            except socket.timeout:
                pass
        return any(text in m for m in self.messages)

    def close(self):
        self.sock.close()


class Checker:
    def __init__(self):
        self.failures = []

    def check(self, condition, what, detail=""):
        if not condition:
            self.failures.append(what + (": " + detail if detail else ""))
            print("FAIL:", what, detail, file=sys.stderr)

    def finish(self):
        if self.failures:
            print("%d check(s) failed" % len(self.failures), file=sys.stderr)
            sys.exit(1)
        print("all checks passed")
        sys.exit(0)


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="norvane-host-")
