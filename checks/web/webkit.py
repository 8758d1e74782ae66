#!/usr/bin/python3
"""WebKitGTK in a window on the X server in DISPLAY, driven by browser.py
through standard input and output: one JSON request a line in, one JSON
reply a line out.

  webkit.py webgl|no-webgl

  {"navigate": URL}          replies once the page has loaded
  {"evaluate": EXPRESSION}   replies {"value": what the expression gives}
  {"screenshot": true}       replies {"value": the visible page as base64 PNG}

A request that fails replies {"error": TEXT}. End of input ends it. Debian's
own python3, since PyGObject is built for it (python3-gi, python3-gi-cairo,
gir1.2-webkit2-4.1).
"""

import base64
import io
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def reply(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


class Browser:
    def __init__(self, webgl):
        # Nothing is kept between runs: no cache or storage to hand over.
        context = WebKit2.WebContext.new_ephemeral()
        self.view = WebKit2.WebView.new_with_context(context)
        settings = self.view.get_settings()
        settings.set_enable_webgl(webgl)
        settings.set_enable_write_console_messages_to_stdout(False)
        self.view.connect("load-changed", self.load_changed)
        self.loading = False
        window = Gtk.Window()
        window.set_default_size(1024, 1000)
        window.add(self.view)
        window.connect("destroy", lambda *_: Gtk.main_quit())
        window.show_all()
        GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, self.request)

    def request(self, fd, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        message = json.loads(line)
        if "navigate" in message:
            self.loading = True
            self.view.load_uri(message["navigate"])
        elif "evaluate" in message:
            self.view.evaluate_javascript(message["evaluate"], -1, None, None, None,
                                          self.evaluated)
        elif "screenshot" in message:
            self.view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE,
                                   WebKit2.SnapshotOptions.NONE, None, self.snapshot)
        else:
            reply({"error": "no such request: %s" % line.strip()})
        return True

    def load_changed(self, view, event):
        # A failed load ends with FINISHED too, so every navigation replies.
        if self.loading and event == WebKit2.LoadEvent.FINISHED:
            self.loading = False
            reply({"value": None})

    def evaluated(self, view, result):
        try:
            value = view.evaluate_javascript_finish(result)
        except GLib.Error as error:
            return reply({"error": error.message})
        text = None if value.is_undefined() else value.to_json(0)
        reply({"value": None if text is None else json.loads(text)})

    def snapshot(self, view, result):
        try:
            surface = view.get_snapshot_finish(result)
        except GLib.Error as error:
            return reply({"error": error.message})
        png = io.BytesIO()
        surface.write_to_png(png)
        reply({"value": base64.b64encode(png.getvalue()).decode()})


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("webgl", "no-webgl"):
        sys.exit(__doc__)
    if not os.environ.get("DISPLAY"):
        sys.exit("webkit.py needs an X server in DISPLAY")
    Browser(sys.argv[1] == "webgl")
    Gtk.main()


if __name__ == "__main__":
    main()
