#!/usr/bin/env python3
"""What the web page costs a visitor beside a bare WebGL page (bare.html
beside this file) that uploads the same buffer in every frame: the bytes of
each page (raw, and gzip -9n as a server would send them), what compressing
them would cost a server that compressed every reply anew, and the time from
navigation to the first draw call and to the frame after it, when the drawn
frame is on the screen, on loopback and on a 10 Mbit/s link with 40 ms
latency, in headless Chromium with its cache off. Both pages are served
compressed once, as a server with precompressed files serves them, so that
neither pays for compression per request. Loads alternate between the pages;
each time is the median of RUNS, and each ratio to the bare page is the
ratio of the medians with the range of the runs' own ratios (each load's
time over the bare page's in the same round).

  bench/web_page.py [--runs RUNS] NAME=SITE...

SITE is a folder with quorvel.html, quorvel.js and quorvel.wasm (an unpacked
web ZIP, or build/web). Prints a Markdown table; judges nothing.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "checks", "web"))
import browser  # noqa: E402

FILES = ("quorvel.html", "quorvel.js", "quorvel.wasm")
LINKS = (("loopback", None), ("10 Mbit/s, 40 ms", (40, 10e6 / 8)))
MOMENTS = (("first draw", "firstDrawMs"), ("frame on screen", "frameAfterDrawMs"))


def gzipped(data):
    return subprocess.run(["gzip", "-9n"], input=data, stdout=subprocess.PIPE, check=True).stdout


def sizes(site):
    """Bytes raw and gzip -9n, and the ms that compressing them takes once."""
    raw = packed = 0
    spent = 0.0
    for name in FILES:
        path = os.path.join(site, name)
        if os.path.exists(path):
            data = open(path, "rb").read()
            raw += len(data)
            runs = []
            for _ in range(5):
                start = time.perf_counter()
                body = gzipped(data)
                runs.append(time.perf_counter() - start)
            packed += len(body)
            spent += statistics.median(runs) * 1000
    return raw, packed, spent


class Compressed(browser.Site):
    """The site as a server with precompressed files sends it: every reply
    gzip -9n encoded, each file compressed once."""

    made = {}

    def do_GET(self):
        name = self.path.lstrip("/")
        path = os.path.join(self.directory, name)
        if name in FILES and os.path.isfile(path):
            return self.reply(open(path, "rb").read(), self.guess_type(path))
        return super().do_GET()

    def reply(self, body, kind):
        if body not in Compressed.made:
            Compressed.made[body] = gzipped(body)
        body = Compressed.made[body]
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def first_frame(chromium, url):
    chromium.navigate("about:blank")
    chromium.navigate(url)
    return browser.wait_for_state("first frame", lambda: browser.probe(chromium),
                                  lambda s: s["frameAfterDrawMs"] is not None
                                  or s["errors"] or s["output"])


def main():
    args = sys.argv[1:]
    runs = 7
    if args[:1] == ["--runs"]:
        runs, args = int(args[1]), args[2:]
    if not args or not all("=" in a for a in args):
        sys.exit(__doc__)
    work = tempfile.mkdtemp()
    bare = os.path.join(work, "bare")
    os.makedirs(bare)
    # The probe is served beside the page that bears the program's name.
    shutil.copy(os.path.join(HERE, "bare.html"), os.path.join(bare, "quorvel.html"))
    pages = [("bare WebGL page", bare)] + [tuple(a.split("=", 1)) for a in args]
    measured = [sizes(site) for _, site in pages]
    servers = [browser.serve(os.path.abspath(site), Compressed) for _, site in pages]
    times = {(name, link, moment): [] for name, _ in pages for link, _ in LINKS
             for moment, _ in MOMENTS}
    try:
        chromium = browser.Chromium(os.path.join(work, "chromium"), webgl=True)
        chromium.call("Network.enable")
        chromium.call("Network.setCacheDisabled", cacheDisabled=True)
        for link, conditions in LINKS:
            latency, throughput = conditions or (0, -1)
            chromium.call("Network.emulateNetworkConditions", offline=False, latency=latency,
                          downloadThroughput=throughput, uploadThroughput=throughput)
            for _ in range(runs):
                for (name, _), server in zip(pages, servers):
                    url = "http://127.0.0.1:%d/%s" % (server.server_address[1], browser.PROBED)
                    state = first_frame(chromium, url)
                    if state["errors"] or state["output"]:
                        raise browser.Failed("%s did not draw: %s %r"
                                             % (name, state["errors"], state["output"]))
                    for moment, field in MOMENTS:
                        times[(name, link, moment)].append(state[field])
    except browser.Failed as error:
        sys.exit("web_page.py: %s" % error)
    finally:
        for process in browser.STARTED:
            browser.end(process)
        for server in servers:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    columns = ["%s, %s (ms)" % (moment, link) for link, _ in LINKS for moment, _ in MOMENTS]
    print("| page | bytes | gzip -9n | compressing per load (ms) | %s |" % " | ".join(columns))
    print("|---" * (4 + len(columns)) + "|")
    bare = pages[0][0]
    for (name, site), (raw, packed, spent) in zip(pages, measured):
        cells = []
        for link, _ in LINKS:
            for moment, _ in MOMENTS:
                mine = times[(name, link, moment)]
                yardstick = times[(bare, link, moment)]
                ratios = [a / b for a, b in zip(mine, yardstick)]
                cells.append("%.0f (%.2f × bare, %.2f–%.2f)"
                             % (statistics.median(mine),
                                statistics.median(mine) / statistics.median(yardstick),
                                min(ratios), max(ratios)))
        print("| %s | %d | %d | %.1f | %s |" % (name, raw, packed, spent, " | ".join(cells)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
