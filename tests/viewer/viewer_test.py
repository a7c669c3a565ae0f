#!/usr/bin/env python3
"""Drives the demo's storyboard viewer in headless Chromium.

Plays the demo wedding (with the late guest, the bouquet click and a call
to a function the scene lacks, which the timeline reports as a failure),
opens DIR/index.html from file:// in a headless Chromium and talks to it
through the DevTools protocol: the page loads without console errors, the
keys step through the pictures, the frame shown, its caption and its
bubbles change as they should, a link of the problem pane leads to its
frame, and a screenshot of a known frame matches the approved image within
a small tolerance.

    viewer_test.py --player build/debug/tools/scene-player [--update]

--update writes the screenshot as the approved image (and the copy shown in
docs/scene-player.md) instead of comparing. Chromium is found as $CHROMIUM,
else as chromium or chromium-browser on PATH; without it the test is skipped
with a message, except under CI=true, where it fails.
"""

import argparse
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

import websocket  # Debian's python3-websocket

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
APPROVED = os.path.join(HERE, "approved", "wedding-frame-364.png")
DOCS_IMAGE = os.path.join(ROOT, "docs", "images", "scene-viewer.png")
WIDTH, HEIGHT = 1400, 900
# A pixel differs when a channel is off by more than this; the image matches
# when at most this share of its pixels differ (font hinting, antialiasing).
CHANNEL_TOLERANCE = 40
PIXEL_SHARE = 0.01


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what)


# ---- PNG, decoded with the standard library ---------------------------------------

def decode_png(data):
    """Returns (width, height, rows of RGBA bytes) of an 8-bit PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, color, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(color)
    if depth != 8 or channels is None or interlace != 0:
        raise Failure("unsupported PNG (depth %d, colour %d)" % (depth, color))
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 0xFF
        previous = line
        if channels == 3:
            rgba = bytearray()
            for i in range(0, stride, 3):
                rgba += line[i:i + 3] + b"\xff"
            line = rgba
        rows.append(bytes(line))
    return width, height, rows


def differing_share(a, b):
    wa, ha, ra = decode_png(a)
    wb, hb, rb = decode_png(b)
    if (wa, ha) != (wb, hb):
        raise Failure("screenshot is %dx%d, the approved image %dx%d" % (wa, ha, wb, hb))
    differing = 0
    for row_a, row_b in zip(ra, rb):
        if row_a == row_b:
            continue
        for i in range(0, len(row_a), 4):
            if max(abs(row_a[i + k] - row_b[i + k]) for k in range(3)) > CHANNEL_TOLERANCE:
                differing += 1
    return differing / float(wa * ha)


# ---- the browser --------------------------------------------------------------------

def find_chromium():
    named = os.environ.get("CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else shutil.which(named)
    return shutil.which("chromium") or shutil.which("chromium-browser")


class Page:
    """One page of a headless Chromium, driven through the DevTools protocol."""

    def __init__(self, chromium, profile):
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-port=0",
                "--hide-scrollbars", "--window-size=%d,%d" % (WIDTH, HEIGHT), "about:blank"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # the sandbox refuses root
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        port = None
        deadline = time.time() + 30
        while port is None and time.time() < deadline:
            line = self.process.stderr.readline()
            if not line and self.process.poll() is not None:
                break
            if line.startswith("DevTools listening on ws://"):
                port = int(line.split("ws://", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])
        if port is None:
            self.close()
            raise Failure("chromium did not open its DevTools port")
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port))
        page = next(t for t in targets if t.get("type") == "page")
        self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.errors = []

    def close(self):
        try:
            self.socket.close()
        except Exception:
            pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def _note(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Runtime.exceptionThrown":
            self.errors.append(params["exceptionDetails"].get("text", "exception"))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.errors.append(" ".join(str(a.get("value")) for a in params.get("args", [])))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            self.errors.append(params["entry"].get("text", ""))
        self.events.append(method)

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise Failure("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self._note(message)

    def wait_event(self, method, seconds=30):
        deadline = time.time() + seconds
        while method not in self.events:
            if time.time() > deadline:
                raise Failure("no %s within %d s" % (method, seconds))
            self._note(json.loads(self.socket.recv()))
        self.events.remove(method)

    def js(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise Failure("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def key(self, key, shift=False):
        codes = {"ArrowRight": 39, "ArrowLeft": 37, "Home": 36, "End": 35, "n": 78, "p": 80}
        common = {"key": key, "code": key if len(key) > 1 else "Key" + key.upper(),
                  "windowsVirtualKeyCode": codes[key], "modifiers": 8 if shift else 0}
        if len(key) == 1:
            self.call("Input.dispatchKeyEvent", type="keyDown", text=key, **common)
        else:
            self.call("Input.dispatchKeyEvent", type="rawKeyDown", **common)
        self.call("Input.dispatchKeyEvent", type="keyUp", **common)

    def click(self, selector):
        box = self.js("(function(){var r=document.querySelector(%s).getBoundingClientRect();"
                      "return [r.left + r.width / 2, r.top + r.height / 2];})()"
                      % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1],
                      button="left", clickCount=1)

    def settle(self):
        """Waits until the images in view are drawn."""
        deadline = time.time() + 20
        while not self.js(
                "Array.prototype.every.call(document.images, function (i) {"
                "  var r = i.getBoundingClientRect();"
                "  return r.bottom < 0 || r.top > innerHeight || r.right < 0 ||"
                "      r.left > innerWidth || r.width === 0 || (i.complete && i.naturalWidth > 0);"
                "})"):
            if time.time() > deadline:
                raise Failure("the images in view did not load")
            time.sleep(0.1)
        time.sleep(0.3)


# ---- the test -----------------------------------------------------------------------

def current(page):
    return page.js("(function(){var s=document.querySelector('section.frame.current');"
                   "return {id: s.id, hash: location.hash,"
                   " caption: s.querySelector('.caption').textContent,"
                   " speech: Array.prototype.map.call(s.querySelectorAll('.speech li'),"
                   "   function (l) { return l.textContent; }),"
                   " messages: Array.prototype.map.call(s.querySelectorAll('.messages li'),"
                   "   function (l) { return l.textContent; }),"
                   " now: document.getElementById('now').textContent,"
                   " shown: document.querySelectorAll('section.frame.current').length};})()")


def run(args, chromium, work):
    board = os.path.join(work, "board")
    demo = os.path.join(ROOT, "examples", "demo")
    play = subprocess.run(
        [args.player, "run", "--game", demo, "--dat-key-file", os.path.join(demo, "demo.key"),
         "--plot", "5:Cato@4000", "--click", "0@12000", "--call", "NoSuchFunction:x@6000",
         "wedding.lua", "--storyboard", board], capture_output=True, text=True)
    check(play.returncode == 1, "the demo plays, with its one failed call (exit status 1)")
    page = Page(chromium, os.path.join(work, "profile"))
    try:
        page.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT,
                  deviceScaleFactor=1, mobile=False)
        for domain in ("Page", "Runtime", "Log"):
            page.call(domain + ".enable")
        page.call("Page.navigate", url="file://" + os.path.join(board, "index.html"))
        page.wait_event("Page.loadEventFired")
        pictures = page.js("document.querySelectorAll('img.picture').length")
        check(pictures > 10, "the page has its pictures (%d)" % pictures)
        check(page.js("document.getElementById('status').textContent") ==
              "%d of %d pictures shown" % (pictures, pictures), "every picture can be shown")
        check(page.js("document.body.classList.contains('viewer')"), "the viewer is on")

        first = current(page)
        check(first["id"] == "f0" and first["hash"] == "#f0" and first["shown"] == 1,
              "it opens on frame 0, one picture shown, named in the address")
        check(first["now"].startswith("0 ms \u00b7 frame 0 \u00b7 picture 1 of "),
              "the bar shows the time and the frame")

        page.key("ArrowRight")
        second = current(page)
        check(second["id"] != first["id"] and second["hash"] == "#" + second["id"],
              "Right shows the next picture and names it in the address (%s)" % second["id"])
        check(second["caption"] != first["caption"], "the caption changes with it")
        page.key("ArrowLeft")
        check(current(page)["id"] == "f0", "Left goes back")

        # Next event, until the late guest speaks: the bubble shows, then
        # goes once the speech is over.
        spoken = None
        for _ in range(40):
            page.key("n")
            shown = current(page)
            if "Cato: Sorry I am late!" in shown["speech"]:
                spoken = shown
                break
        check(spoken is not None, "n steps by events to the late guest's speech (%s)"
              % (spoken or {}).get("id"))
        silent = None
        for _ in range(40):
            page.key("ArrowRight")
            shown = current(page)
            if "Cato: Sorry I am late!" not in shown["speech"]:
                silent = shown
                break
        check(silent is not None and silent["id"] != spoken["id"],
              "the bubble is gone a few pictures later (%s)" % (silent or {}).get("id"))

        # Shift+Right goes on by events to the click.
        clicked = None
        for _ in range(40):
            page.key("ArrowRight", shift=True)
            shown = current(page)
            if "Input: click on button slot 0" in shown["caption"]:
                clicked = shown
                break
        check(clicked is not None and clicked["id"] == "f364",
              "Shift+Right reaches the click on frame 364")
        check('"Toss the bouquet"' in clicked["caption"], "the caption names the button")
        check("The bouquet flies!" in clicked["messages"],
              "the message strip has the message the click caused")

        # The problem pane: its link leads to the failed call's frame.
        page.key("Home")
        href = page.js("document.querySelector('#problems a').getAttribute('href')")
        page.click("#problems a")
        time.sleep(0.2)
        followed = current(page)
        check(followed["hash"] == href and followed["id"] == href[1:],
              "the problem link shows its frame (%s)" % href)
        check("1 problem" in followed["caption"], "whose caption counts the problem")

        # A link with a fragment opens at its frame.
        page.call("Page.navigate", url="about:blank")
        page.wait_event("Page.loadEventFired")
        page.call("Page.navigate", url="file://" + os.path.join(board, "index.html") + "#f364")
        page.wait_event("Page.loadEventFired")
        check(current(page)["id"] == "f364", "a link to #f364 opens at frame 364")
        page.settle()
        check(not page.errors, "no console errors (%s)" % "; ".join(page.errors))
        shot = page.call("Page.captureScreenshot", format="png")
        image = base64.b64decode(shot["data"])
    finally:
        page.close()

    if args.update:
        for path in (APPROVED, DOCS_IMAGE):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(image)
        print("approved image written:", APPROVED)
        return
    if not os.path.exists(APPROVED):
        raise Failure("no approved image %s (run with --update and look at it)" % APPROVED)
    with open(APPROVED, "rb") as approved:
        share = differing_share(image, approved.read())
    if share > PIXEL_SHARE:
        kept = os.path.join(tempfile.gettempdir(), "scene-viewer-screenshot.png")
        with open(kept, "wb") as out:
            out.write(image)
        raise Failure("the screenshot differs from the approved image in %.2f%% of its pixels "
                      "(kept as %s)" % (share * 100, kept))
    check(True, "the screenshot of frame 364 matches the approved image (%.3f%% differ)"
          % (share * 100))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", required=True, help="the built scene-player")
    parser.add_argument("--update", action="store_true",
                        help="write the screenshot as the approved image")
    args = parser.parse_args()
    chromium = find_chromium()
    if chromium is None:
        if os.environ.get("CI") == "true":
            print("viewer test: FAILED: chromium is not installed (Debian package chromium)")
            return 1
        print("viewer test: SKIPPED: chromium is not installed and could not be "
              "(Debian package chromium; or set CHROMIUM)")
        return 0
    work = tempfile.mkdtemp(prefix="scene-viewer-")
    try:
        run(args, chromium, work)
    except (Failure, websocket.WebSocketException, OSError) as failure:
        print("viewer test: FAILED:", failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("viewer test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
