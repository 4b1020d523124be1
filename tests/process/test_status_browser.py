"""The status page in a real browser (headless Chromium): it shows the
adjacency and the route, and its script fetches the page again and shows it.
The page as served, read without running anything, is what a browser with
scripts off shows; it holds the same rows. On a phone's 390 px screen neither
the page nor a route's page is wider than the screen: wide tables scroll in
their boxes."""

import html.parser
import os
import shutil
import subprocess
import sys
import tempfile

import status_support as st
from chromium_support import Chromium

PHONE = (390, 844)


class Dom(html.parser.HTMLParser):
    """The text of every row of the tables, by tbody id, and the links."""

    def __init__(self):
        super().__init__()
        self.tbody = None
        self.rows = {}
        self.row = None
        self.links = []
        self.ids = {}
        self.current_id = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tbody":
            self.tbody = a.get("id")
            self.rows.setdefault(self.tbody, [])
        elif tag == "tr" and self.tbody:
            self.row = []
        elif tag == "a" and "href" in a:
            self.links.append(a["href"])
        if "id" in a:
            self.current_id = a["id"]
            self.ids[self.current_id] = ""

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.tbody = None
        elif tag == "tr" and self.row is not None:
            self.rows[self.tbody].append(self.row)
            self.row = None
        if tag in ("span", "pre", "h1"):
            self.current_id = None

    def handle_data(self, data):
        if self.row is not None and data.strip():
            self.row.append(data.strip())
        if self.current_id is not None:
            self.ids[self.current_id] += data


def dump_dom(url):
    """The DOM after the page's first refresh (Chromium's --dump-dom needs
    scripts, so the page without them is read as served instead)."""
    profile = tempfile.mkdtemp(prefix="norvane-chromium-")
    command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
               "--virtual-time-budget=8000", "--dump-dom", url]
    try:
        out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=90)
        return out.stdout.decode("utf-8", "replace")
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def screenshot(url, path):
    profile = tempfile.mkdtemp(prefix="norvane-chromium-")
    try:
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                        "--hide-scrollbars", "--screenshot=" + path, "--window-size=1280,900", url],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=90)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def phone_widths(url, paths, picture):
    """The width of each page laid out on a phone's screen; a picture of the first."""
    browser = Chromium()
    try:
        browser.open_page(PHONE[0], PHONE[1], True)
        widths = {}
        for path in paths:
            browser.load(url + path.lstrip("/"))
            widths[path] = browser.evaluate("Math.max(document.documentElement.scrollWidth, document.body.scrollWidth)")
            if picture and path == paths[0]:
                browser.screenshot(picture)
        return widths
    finally:
        browser.close()


def scenario(net, checks, port):
    if st.wait_converged(port, checks) is None:
        return
    url = "http://127.0.0.1:%d/" % port
    # NORVANE_STATUS_SCREENSHOT=docs/status.png takes the README's pictures:
    # that one and docs/status-phone.png beside it.
    picture = os.environ.get("NORVANE_STATUS_SCREENSHOT")
    phone_picture = None
    if picture:
        screenshot(url, os.path.abspath(picture))
        phone_picture = os.path.join(os.path.dirname(os.path.abspath(picture)), "status-phone.png")
    widths = phone_widths(url, ["/", "/routes/1.102"], phone_picture)
    checks.check(all(w is not None and w <= PHONE[0] for w in widths.values()),
                 "on a %d px phone screen no page is wider than the screen" % PHONE[0], widths)
    for scripts in (False, True):
        what = "in Chromium" if scripts else "as served (scripts off)"
        dom = Dom()
        if scripts:
            text = dump_dom(url)
        else:
            code, _, body = st.fetch(port, "/")
            text = body.decode("utf-8") if code == 200 else ""
        dom.feed(text)
        adjacencies = dom.rows.get("adjacencies", [])
        checks.check(any(r[:1] == ["1.2"] and "level 2 router" in r and "up" in r for r in adjacencies),
                     "%s: the adjacency 1.2 is an up Level 2 router row" % what, adjacencies)
        nodes = dom.rows.get("nodes", [])
        checks.check(any(r[:1] == ["1.102"] and "1.2" in r for r in nodes) and "/routes/1.102" in dom.links,
                     "%s: the route to 1.102 through 1.2, linked to its view" % what, nodes)
        circuits = dom.rows.get("circuits", [])
        checks.check(len(circuits) == 2 and all("up" in r for r in circuits), "%s: both circuits up" % what,
                     circuits)
        checks.check(dom.ids.get("health", "").strip() == "Healthy", "%s: the banner says healthy" % what,
                     dom.ids.get("health"))
        refreshed = dom.ids.get("refreshed", "")
        if scripts:
            checks.check(refreshed.startswith("refreshed "), "in Chromium: it ran the page's refresh", refreshed)
        else:
            checks.check(refreshed == "reload to refresh", "as served: not refreshed", refreshed)


if shutil.which("chromium") is None:
    print("SKIP: Debian's chromium is not installed (tools/setup.sh installs it)")
    sys.exit(st.e2e.SKIP)
st.run(scenario)
