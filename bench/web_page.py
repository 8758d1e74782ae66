#!/usr/bin/env python3
"""What the web page costs a visitor beside a bare WebGL page (bare.html
beside this file) that uploads the same buffer in every frame, in headless
Chromium with its cache off:

- the bytes of each page: raw, gzip -9n and brotli -q 11, as its
  precompressed copies hold them;
- the time from navigation to the first draw and to the frame after it,
  when the drawn frame is on the screen, on loopback and on a 10 Mbit/s
  link with 40 ms latency, each page served two ways: as a server with
  precompressed files serves it (the page's own .br or .gz, as the browser
  accepts them; the bare page's made alike), and as a server that
  compresses every reply anew (gzip at its default level, paid per load);
- the processor time per second of frames: the CPU time of every Chromium
  process (the page's renderer and the GPU process alike) while the page
  draws for some seconds, over those seconds.

Loads alternate between the pages; each time is the median of RUNS, and
each ratio to the bare page is the ratio of the medians with the range of
the runs' own ratios (each load's time over the bare page's in the same
round).

  bench/web_page.py [--runs RUNS] NAME=SITE...

SITE is a folder with quorvel.html, quorvel.js and quorvel.wasm and their
.gz and .br copies (an unpacked web ZIP, or build/web). Prints Markdown
tables; judges nothing.
"""

import gzip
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
SERVINGS = ("precompressed", "compressed per reply")
# How long a page draws for its processor time, after its first frame.
DRAWING_S = 4
TICKS_PER_S = os.sysconf("SC_CLK_TCK")


def gzipped(data):
    return subprocess.run(["gzip", "-9n"], input=data, stdout=subprocess.PIPE, check=True).stdout


def precompress(site):
    """The .gz and .br copies a page without them (the bare one) lacks."""
    for name in FILES:
        path = os.path.join(site, name)
        if os.path.exists(path) and not os.path.exists(path + ".gz"):
            open(path + ".gz", "wb").write(gzipped(open(path, "rb").read()))
        if os.path.exists(path) and not os.path.exists(path + ".br"):
            subprocess.run(["brotli", "-q", "11", "-kf", path], check=True)


def sizes(site):
    """Bytes raw, as gzip -9n and as brotli -q 11, over the page's files."""
    total = [0, 0, 0]
    for name in FILES:
        path = os.path.join(site, name)
        if os.path.exists(path):
            total[0] += os.path.getsize(path)
            total[1] += len(gzipped(open(path, "rb").read()))
            total[2] += os.path.getsize(path + ".br")
    return total


class Served(browser.Site):
    """The site as a server sends it: its files' own .br or .gz copies, as
    the browser accepts them, or (per_reply) every reply gzipped anew."""

    per_reply = False

    def do_GET(self):
        name = self.path.lstrip("/")
        path = os.path.join(self.directory, name)
        if name in FILES and os.path.isfile(path):
            return self.reply(open(path, "rb").read(), self.guess_type(path))
        return super().do_GET()

    def reply(self, body, kind):
        accepted = self.headers.get("Accept-Encoding", "")
        path = os.path.join(self.directory, self.path.lstrip("/"))
        encoding = None
        if self.per_reply:
            encoding, body = "gzip", gzip.compress(body, mtime=0)
        else:
            for encoding in ("br", "gzip"):
                copy = path + (".br" if encoding == "br" else ".gz")
                if encoding in accepted and os.path.isfile(copy):
                    body = open(copy, "rb").read()
                    break
            else:
                encoding = None
        self.send_response(200)
        self.send_header("Content-Type", kind)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class PerReply(Served):
    per_reply = True


def chromium_cpu_s(chromium):
    """CPU seconds of every process in Chromium's session (it leads one)."""
    session = chromium.process.pid
    ticks = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session:
            ticks += int(fields[11]) + int(fields[12])
    return ticks / TICKS_PER_S


def cpu_per_second(chromium):
    """CPU seconds per second of frames, once the page draws."""
    before, start = chromium_cpu_s(chromium), time.monotonic()
    time.sleep(DRAWING_S)
    return (chromium_cpu_s(chromium) - before) / (time.monotonic() - start)


def first_frame(chromium, url):
    chromium.navigate("about:blank")
    chromium.navigate(url)
    return browser.wait_for_state("first frame", lambda: browser.probe(chromium),
                                  lambda s: s["frameAfterDrawMs"] is not None
                                  or s["errors"] or s["output"])


def spread(mine, yardstick):
    ratios = [a / b for a, b in zip(mine, yardstick)]
    return "%.2f × bare, %.2f–%.2f" % (statistics.median(mine) / statistics.median(yardstick),
                                      min(ratios), max(ratios))


def main():
    args = sys.argv[1:]
    runs = 7
    if args[:1] == ["--runs"]:
        runs, args = int(args[1]), args[2:]
    if not args or not all("=" in a for a in args):
        sys.exit(__doc__)
    browser.end_on_signals()
    work = tempfile.mkdtemp()
    bare = os.path.join(work, "bare")
    os.makedirs(bare)
    # The probe is served beside the page that bears the program's name.
    shutil.copy(os.path.join(HERE, "bare.html"), os.path.join(bare, "quorvel.html"))
    precompress(bare)
    pages = [("bare WebGL page", bare)] + [tuple(a.split("=", 1)) for a in args]
    measured = [sizes(site) for _, site in pages]
    servers = {serving: [browser.serve(os.path.abspath(site), handler) for _, site in pages]
               for serving, handler in zip(SERVINGS, (Served, PerReply))}
    times = {(name, link, serving, moment): [] for name, _ in pages for link, _ in LINKS
             for serving in SERVINGS for moment, _ in MOMENTS}
    cpu = {name: [] for name, _ in pages}
    try:
        chromium = browser.Chromium(os.path.join(work, "chromium"), webgl=True)
        chromium.call("Network.enable")
        chromium.call("Network.setCacheDisabled", cacheDisabled=True)
        for link, conditions in LINKS:
            latency, throughput = conditions or (0, -1)
            chromium.call("Network.emulateNetworkConditions", offline=False, latency=latency,
                          downloadThroughput=throughput, uploadThroughput=throughput)
            for run in range(runs):
                for serving in SERVINGS:
                    for (name, _), server in zip(pages, servers[serving]):
                        url = "http://127.0.0.1:%d/%s" % (server.server_address[1], browser.PROBED)
                        state = first_frame(chromium, url)
                        if state["errors"] or state["output"]:
                            raise browser.Failed("%s did not draw: %s %r"
                                                 % (name, state["errors"], state["output"]))
                        for moment, field in MOMENTS:
                            times[(name, link, serving, moment)].append(state[field])
                        # Once a round, on loopback: the page drawing.
                        if conditions is None and serving == SERVINGS[0]:
                            cpu[name].append(cpu_per_second(chromium))
    except browser.Failed as error:
        sys.exit("web_page.py: %s" % error)
    finally:
        for process in browser.STARTED:
            browser.end(process)
        for group in servers.values():
            for server in group:
                server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    bare = pages[0][0]
    print("| page | bytes | gzip -9n | brotli -q 11 | processor time per second of frames (ms) |")
    print("|---|---|---|---|---|")
    for (name, _), (raw, packed, brotli) in zip(pages, measured):
        print("| %s | %d | %d | %d | %.0f (%s) |" % (name, raw, packed, brotli,
                                                    statistics.median(cpu[name]) * 1000,
                                                    spread(cpu[name], cpu[bare])))
    for serving in SERVINGS:
        columns = ["%s, %s (ms)" % (moment, link) for link, _ in LINKS for moment, _ in MOMENTS]
        print()
        print("Served %s:" % serving)
        print()
        print("| page | %s |" % " | ".join(columns))
        print("|---" * (1 + len(columns)) + "|")
        for name, _ in pages:
            cells = []
            for link, _ in LINKS:
                for moment, _ in MOMENTS:
                    mine = times[(name, link, serving, moment)]
                    yardstick = times[(bare, link, serving, moment)]
                    cells.append("%.0f (%s)" % (statistics.median(mine), spread(mine, yardstick)))
            print("| %s | %s |" % (name, " | ".join(cells)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
