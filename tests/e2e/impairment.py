"""An impairment proxy for the bridge links of tools/netrun.py: one UDP socket
faces each router of a link (each bridge still hears its configured peer),
and every datagram is passed on after the link's one-way delay with jitter,
lost now and then, or dropped while the link is cut. One thread sends what is
due. A fixed seed gives every link the same delay and random sequence in each
run; which datagram meets which draw still depends on timing."""

import heapq
import itertools
import random
import threading
import time

import e2e_support as e2e


class Impairment:
    """Settings shared by the links, and the thread that sends what is due.
    observe(link, data, fate), if given, hears of every datagram a router
    sent onto a link, with fate "passed", "lost" or "cut"."""

    def __init__(self, seed, delay=(0.020, 0.120), jitter=0.010, loss=0.02, observe=None):
        self.random = random.Random(seed)
        self.delay, self.jitter, self.loss = delay, jitter, loss
        self.observe = observe
        self.links = {}
        self._due = []  # (time, order, socket, data, target)
        self._order = itertools.count()
        self._wake = threading.Condition()
        self._stopped = False
        self._thread = threading.Thread(target=self._run, name="impairment", daemon=True)
        self._thread.start()

    def link(self, name, recorder):
        """The relay factory for netrun.Network: links are made in topology
        order, so each one's delay and random sequence follow from the seed."""
        link = ImpairedLink(name, recorder, self, self.random.uniform(*self.delay),
                            random.Random(self.random.getrandbits(64)))
        self.links[name] = link
        return link

    def send_at(self, when, sock, data, target):
        with self._wake:
            heapq.heappush(self._due, (when, next(self._order), sock, data, target))
            self._wake.notify()

    def stop(self):
        with self._wake:
            self._stopped = True
            self._wake.notify()
        self._thread.join(timeout=2)

    def _run(self):
        while True:
            with self._wake:
                while not self._stopped and (not self._due or self._due[0][0] > time.monotonic()):
                    self._wake.wait(None if not self._due else self._due[0][0] - time.monotonic())
                if self._stopped:
                    return
                _, _, sock, data, target = heapq.heappop(self._due)
            try:
                sock.sendto(data, target)
            except OSError:
                pass


class ImpairedLink(e2e.netrun.Relay):
    """A relay that delays, loses and, while cut, drops. Jitter varies the
    delay of each datagram, but a direction keeps its order, as one path
    through the internet mostly does."""

    def __init__(self, name, recorder, impairment, delay, rng):
        super().__init__(name, recorder)
        self.impairment = impairment
        self.delay = delay
        self.rng = rng
        self.passed = self.lost = self.dropped_cut = 0
        self._last_due = {}  # per direction (the socket it leaves by)

    def flap(self, down, up, cycles):
        """Cuts the link for down seconds and restores it, cycles times, up
        seconds apart; returns once it is restored for the last time."""
        for cycle in range(cycles):
            if cycle:
                time.sleep(up)
            self.cut = True
            time.sleep(down)
            self.cut = False

    def forward(self, data, out, target):
        imp = self.impairment
        if self.cut:
            fate = "cut"
            self.dropped_cut += 1
        elif self.rng.random() < imp.loss:
            fate = "lost"
            self.lost += 1
        else:
            fate = "passed"
            self.passed += 1
            when = time.monotonic() + self.delay + self.rng.uniform(-imp.jitter, imp.jitter)
            when = max(when, self._last_due.get(out, 0.0))
            self._last_due[out] = when
            imp.send_at(when, out, data, target)
        if imp.observe is not None:
            imp.observe(self.name, data, fate)
