#!/usr/bin/env python3
"""Runs the web build in a headless browser and reports what it did.

Serves SITE (the page, its script and its WebAssembly) on 127.0.0.1 only,
starts headless Chromium (through its DevTools protocol), Firefox ESR
(through Marionette) or WebKitGTK (through webkit.py beside this file), the
last two in a window on the X server in DISPLAY, since headless Firefox finds
no GL driver for WebGL, each with a profile, a home and a TMPDIR of its own
under WORK, and runs one check:

  browser.py BROWSER SITE WORK lattice   the page runs: a screenshot in
      WORK/lattice/BROWSER.png once it has drawn frames for several seconds
      and stayed responsive
  browser.py BROWSER SITE WORK no-webgl  the same with WebGL turned off (it
      draws on a 2D canvas): WORK/no-webgl/BROWSER.png
  browser.py BROWSER SITE WORK file      the page opened from a file says
      how to serve it
  browser.py BROWSER SITE WORK failure   the page with SDL2 told to use a
      video driver it does not have: the program's one error line shows
      under the canvas, and the page reports its end with status 1

BROWSER is chromium, firefox or webkit.

Each check prints lines of "name: value" and ends with status 0 when the
page reached the state the check waits for, 1 otherwise. Every process it
starts is ended before it returns. Standard library only.
"""

import base64
import functools
import http.server
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "probe.js")
WEBKIT = os.path.join(HERE, "webkit.py")
# PyGObject is built for Debian's own python3, whichever python3 runs this.
DEBIAN_PYTHON = "/usr/bin/python3"
PAGE = "quorvel.html"
PROBED = "probed-quorvel.html"
# The page as the failure check serves it: its own Module with SDL2's video
# driver named as one that does not exist, which the program's first
# checked call then fails on.
FAILING = "failing-quorvel.html"
NO_DRIVER = b"<script>Module.preRun.push(function () { Module.ENV.SDL_VIDEODRIVER = 'nosuch'; });</script>\n"
FAILURE_LINE = "Error in CSDL::Init : nosuch not available"
# Liveness bounds only: a slow machine takes longer, a hung page never gets there.
START_S = 60
STATE_S = 90


class Failed(Exception):
    pass


def wait_for(what, seconds, probe):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed("no %s within %d s" % (what, seconds))
        time.sleep(0.1)


def wait_for_state(what, read, reached):
    """The first state read() gives that reached() accepts."""
    def state():
        value = read()
        return value if reached(value) else None
    return wait_for(what, STATE_S, state)


class Site(http.server.SimpleHTTPRequestHandler):
    """The site's files, and beside the page PROBED, the page with the probe
    loaded before anything else, and FAILING, that page with NO_DRIVER after
    its own Module and before the program's script."""

    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})

    def do_GET(self):
        if self.path == "/probe.js":
            return self.reply(open(PROBE, "rb").read(), "text/javascript")
        if self.path in ("/" + PROBED, "/" + FAILING):
            page = open(os.path.join(self.directory, PAGE), "rb").read()
            if self.path == "/" + FAILING:
                program = page.index(b"<script", page.index(b"var Module"))
                page = page[:program] + NO_DRIVER + page[program:]
            head = page.index(b"<head>") + len(b"<head>")
            return self.reply(page[:head] + b'\n<script src="/probe.js"></script>' + page[head:],
                              "text/html")
        return super().do_GET()

    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(site, handler=Site):
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(handler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# Every process started, so that each is ended, even when a browser fails
# before its constructor returns.
STARTED = []


def start(command, work, display, talk=False):
    """A browser in a session of its own; with talk, its standard input and
    output are pipes to this process."""
    # A home of its own, so that nothing lands in the user's, and a TMPDIR:
    # what a browser leaves there when it is ended (Chromium's
    # org.chromium.Chromium.* folders) goes with WORK.
    home = os.path.join(work, "home")
    tmp = os.path.join(work, "tmp")
    os.makedirs(home, exist_ok=True)
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
               XDG_CACHE_HOME=home + "/.cache", XDG_DATA_HOME=home + "/.local/share",
               TMPDIR=tmp)
    env.pop("WAYLAND_DISPLAY", None)
    if not display:
        env.pop("DISPLAY", None)
    log = open(os.path.join(work, os.path.basename(command[0]) + ".log"), "ab")
    pipe_or = (lambda other: subprocess.PIPE if talk else other)
    process = subprocess.Popen(command, stdin=pipe_or(subprocess.DEVNULL), stdout=pipe_or(log),
                               stderr=log, env=env, start_new_session=True)
    STARTED.append(process)
    return process


def end_on_signals():
    """TERM and HUP end this process as Ctrl-C does: through the finally
    blocks that end every browser it started. Python's default for them
    leaves at once, and the browsers, in sessions of their own, run on."""
    def leave(signum, frame):
        sys.exit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, leave)


def end(process):
    """The browser and every process it started: they share its session."""
    for sig, seconds in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(seconds)
            return
        except subprocess.TimeoutExpired:
            pass


class WebSocket:
    """The client side of RFC 6455, as much as the DevTools protocol needs."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=STATE_S)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key)).encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Failed("the DevTools connection closed during its handshake")
            reply += chunk
        if not reply.startswith(b"HTTP/1.1 101"):
            raise Failed("DevTools refused the connection: %r" % reply[:80])
        self.buffer = reply[reply.index(b"\r\n\r\n") + 4:]

    def send(self, text):
        data = text.encode()
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise Failed("the browser closed its DevTools connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self):
        message = b""
        while True:
            first, second = self.read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self.read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self.read(8))[0]
            payload = self.read(length)
            if first & 0x0F in (0x1, 0x0):
                message += payload
                if first & 0x80:
                    return message.decode()


class Chromium:
    name = "chromium"

    def __init__(self, work, webgl):
        profile = os.path.join(work, "profile")
        command = ["/usr/lib/chromium/chromium", "--headless", "--user-data-dir=" + profile,
                   "--remote-debugging-port=0", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--disable-quic",
                   "--window-size=1024,1000", "--force-device-scale-factor=1", "--hide-scrollbars"]
        # Chromium will not start as root with its sandbox; users are not root.
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        if not webgl:
            command.append("--disable-webgl")
        self.process = start(command + ["about:blank"], work, display=False)
        active = os.path.join(profile, "DevToolsActivePort")
        port = int(wait_for("DevTools port from Chromium", START_S,
                            lambda: os.path.exists(active) and open(active).readline().strip()))
        pages = wait_for("page in Chromium", START_S, lambda: [
            t for t in devtools_targets(port) if t["type"] == "page"])
        path = pages[0]["webSocketDebuggerUrl"].split(str(port), 1)[1]
        self.ws = WebSocket("127.0.0.1", port, path)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise Failed("%s: %s" % (method, message["error"]))
                return message["result"]

    def navigate(self, url):
        self.call("Page.navigate", url=url)
        wait_for("loaded page", START_S, lambda: self.evaluate(
            "location.href === %s && document.readyState === 'complete'" % json.dumps(url)))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression="(%s)" % expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise Failed("%s: %s" % (expression, result["exceptionDetails"]["text"]))
        return result["result"].get("value")

    def screenshot(self):
        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])


class Firefox:
    name = "firefox"

    def __init__(self, work, webgl):
        profile = os.path.join(work, "profile")
        os.makedirs(profile, exist_ok=True)
        prefs = {
            "marionette.port": 0,  # any free port, written to MarionetteActivePort
            "browser.shell.checkDefaultBrowser": False,
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "app.update.disabledForTesting": True,
            "network.captive-portal-service.enabled": False,
            "network.connectivity-service.enabled": False,
            "webgl.disabled": not webgl,
        }
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        # Headless, Firefox finds no GL driver for WebGL: it runs in a window
        # on the private X server the caller gives it.
        if not os.environ.get("DISPLAY"):
            raise Failed("Firefox needs an X server in DISPLAY (a private Xvfb)")
        self.process = start(["/usr/bin/firefox-esr", "--marionette", "--no-remote",
                              "--profile", profile, "--width", "1024", "--height", "1000"], work,
                             display=True)
        active = os.path.join(profile, "MarionetteActivePort")
        port = int(wait_for("Marionette port from Firefox", START_S,
                            lambda: os.path.exists(active) and open(active).read().strip()))
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=STATE_S)
        self.buffer = b""
        self.receive()  # Marionette's greeting
        self.next_id = 0
        self.call("WebDriver:NewSession", capabilities={"pageLoadStrategy": "normal"})

    def receive(self):
        while b":" not in self.buffer:
            self.buffer += self.recv()
        length, rest = self.buffer.split(b":", 1)
        while len(rest) < int(length):
            rest += self.recv()
        self.buffer = rest[int(length):]
        return json.loads(rest[:int(length)])

    def recv(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise Failed("Firefox closed its Marionette connection")
        return chunk

    def call(self, command, **params):
        self.next_id += 1
        data = json.dumps([0, self.next_id, command, params]).encode()
        self.sock.sendall(str(len(data)).encode() + b":" + data)
        while True:
            kind, message_id, error, result = self.receive()
            if kind == 1 and message_id == self.next_id:
                if error:
                    raise Failed("%s: %s" % (command, error))
                return result

    def navigate(self, url):
        self.call("WebDriver:Navigate", url=url)

    def evaluate(self, expression):
        return self.call("WebDriver:ExecuteScript", script="return (%s);" % expression,
                         args=[])["value"]

    def screenshot(self):
        return base64.b64decode(self.call("WebDriver:TakeScreenshot", full=False)["value"])


class WebKit:
    name = "webkit"

    def __init__(self, work, webgl):
        if not os.environ.get("DISPLAY"):
            raise Failed("WebKitGTK needs an X server in DISPLAY (a private Xvfb)")
        self.process = start([DEBIAN_PYTHON, WEBKIT, "webgl" if webgl else "no-webgl"], work,
                             display=True, talk=True)
        self.buffer = b""

    def call(self, **request):
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + STATE_S
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise socket.timeout()
            chunk = os.read(self.process.stdout.fileno(), 1 << 20)
            if not chunk:
                raise Failed("WebKitGTK ended (exit status %s)" % self.process.wait())
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        message = json.loads(line)
        if "error" in message:
            raise Failed("%s: %s" % (request, message["error"]))
        return message["value"]

    def navigate(self, url):
        self.call(navigate=url)

    def evaluate(self, expression):
        return self.call(evaluate="(%s)" % expression)

    def screenshot(self):
        return base64.b64decode(self.call(screenshot=True))


def devtools_targets(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as reply:
            return json.load(reply)
    except OSError:
        return []


def probe(browser):
    return browser.evaluate(
        "Object.assign({output: document.getElementById('output').textContent,"
        " exitStatus: document.body.dataset.exitStatus === undefined ? null :"
        " Number(document.body.dataset.exitStatus),"
        " ended: document.body.dataset.program === 'ended'}, window.quorvelProbe)")


def report(state, *names):
    for name in names:
        print("%s: %s" % (name, json.dumps(state[name])))


def check_lattice(browser, site_url, work):
    browser.navigate(site_url + "/" + PROBED)
    # A frame every 50 ms: 100 frames is some five seconds of running, in
    # which a responsive page's 10 ms timer ticks several hundred times.
    # A page that failed says so at once rather than at the deadline.
    state = wait_for_state("100 frames and 300 timer ticks", lambda: probe(browser),
                           lambda s: s["draws"] >= 100 and s["ticks"] >= 300 or s["errors"] or
                           s["output"] or s["ended"])
    if state["errors"] or state["output"] or state["ended"]:
        raise Failed("the page failed after %d frames: errors %s, output %r, exit status %s"
                     % (state["draws"], state["errors"], state["output"], state["exitStatus"]))
    shot = os.path.join(work, browser.name + ".png")
    with open(shot, "wb") as f:
        f.write(browser.screenshot())
    report(state, "firstDrawMs", "draws", "ticks", "longestTickGapMs")
    print("screenshot: " + shot)
    # The screenshot may take less than a frame: the next frame is waited for,
    # and a program that stopped never gives it.
    after = wait_for_state("frame after the screenshot", lambda: probe(browser),
                           lambda s: s["draws"] > state["draws"] or s["output"] or s["ended"])
    if state["errors"] or after["errors"]:
        raise Failed("errors on the page: %s" % (state["errors"] + after["errors"]))
    if after["output"] or after["ended"]:
        raise Failed("the program stopped: output %r, exit status %s"
                     % (after["output"], after["exitStatus"]))


def check_no_webgl(browser, site_url, work):
    browser.navigate(site_url + "/" + PROBED)
    webgl = browser.evaluate("!!(document.createElement('canvas').getContext('webgl') ||"
                             " document.createElement('canvas').getContext('webgl2'))")
    print("webgl: %s" % json.dumps(webgl))
    if webgl:
        raise Failed("the browser still gives WebGL with it turned off")
    check_lattice(browser, site_url, work)


def check_file(browser, site_url, work):
    # Chromium will not let a page from a file fetch its module, Firefox
    # does: the page either runs or says how to serve it.
    url = "file://" + os.path.join(work, "site", PAGE)
    browser.navigate(url)
    state = wait_for_state("start, or line under the canvas", lambda: browser.evaluate(
        "{output: document.getElementById('output').textContent,"
        " running: document.body.dataset.program === 'running'}"),
        lambda s: s["output"] or s["running"])
    if state["output"]:
        print("output: " + json.dumps(state["output"]))
        if "python3 -m http.server --bind 127.0.0.1" not in state["output"]:
            raise Failed("the page opened from a file says %r" % state["output"])
    else:
        print("output: none; the program runs from the file")


def check_failure(browser, site_url, work):
    # What a user sees when SDL2 fails: the program's own line under the
    # canvas, from its standard output, and its end, which the page learns
    # only when the runtime is left at exit.
    browser.navigate(site_url + "/" + FAILING)
    state = wait_for_state("end of the program", lambda: probe(browser),
                           lambda s: s["ended"] or s["errors"])
    report(state, "output", "exitStatus")
    if state["errors"]:
        raise Failed("errors on the page: %s" % state["errors"])
    if state["output"] != FAILURE_LINE + "\n":
        raise Failed("the page shows %r, not the program's line %r"
                     % (state["output"], FAILURE_LINE))
    if state["exitStatus"] != 1:
        raise Failed("the page reports exit status %s, not 1" % state["exitStatus"])


def main():
    browsers = {"chromium": Chromium, "firefox": Firefox, "webkit": WebKit}
    if len(sys.argv) != 5 or sys.argv[1] not in browsers or \
            sys.argv[4] not in ("lattice", "no-webgl", "file", "failure"):
        sys.exit(__doc__)
    end_on_signals()
    kind, site, work, check = sys.argv[1:]
    site, work = os.path.abspath(site), os.path.abspath(os.path.join(sys.argv[3], check))
    # A new profile each time: an old one would hand over its old port.
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if check == "file":
        # A copy, so that the page is opened from a folder no server serves.
        subprocess.run(["cp", "-r", site, os.path.join(work, "site")], check=True)
    server = serve(site)
    try:
        browser = browsers[kind](work, check != "no-webgl")
        {"lattice": check_lattice, "no-webgl": check_no_webgl, "file": check_file,
         "failure": check_failure}[check](
            browser, "http://127.0.0.1:%d" % server.server_address[1], work)
    except socket.timeout:
        print("%s %s: no answer from the page within %d s: it hangs" % (kind, check, STATE_S))
        return 1
    except (Failed, OSError, ValueError) as error:
        print("%s %s: %s" % (kind, check, error))
        return 1
    finally:
        for process in STARTED:
            end(process)
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
