#!/usr/bin/python3
"""End-to-end tests of the WebSocket bridges in the real scheduler: a
WebSocket client talks through a bridge to the STOMP server and to the
control server of the same program."""

import asyncio
import html
import http.server
import os
import re
import shutil
import signal
import subprocess
import threading
import unittest

import websockets

import e2e_support as support
from e2e_support import *  # noqa: F401,F403


def bridged_document(case, handlers):
    """A document whose listeners are those of `document`, with the entries
    in `handlers` (name -> element text) in place of or beside them."""
    text = document(case.port)
    for name, element in handlers.items():
        old = re.search(r'<handler type="[^"]*" name="%s">.*?</handler>' % name, text)
        if old:
            text = text[: old.start()] + element + text[old.end():]
        else:
            text = text.replace("</scheduler>", element + "</scheduler>", 1)
    return text


def stomp_frame(command, headers=(), body=b""):
    head = command + "\n" + "".join("%s:%s\n" % h for h in headers) + "\n"
    return head.encode() + body + b"\0"


def parse_frame(data):
    head, _, rest = data.partition(b"\n\n")
    lines = head.decode().split("\n")
    headers = dict(line.split(":", 1) for line in lines[1:])
    return lines[0], headers, rest


class StompBridgeTest(Case):
    def test_stomp_frames_travel_as_binary_messages(self):
        stomp_port = free_port()
        self.write_doc(
            bridged_document(
                self,
                {
                    "stomp_host": '<handler type="stomp_host" name="stomp_host"><port>%d</port></handler>'
                    % stomp_port,
                    "lanewatch_websocket": '<handler type="websocket" name="lanewatch_websocket">'
                    "<port>0</port><local_port>%d</local_port></handler>" % stomp_port,
                },
            )
        )
        p = self.start(["-a", self.data, "-l", "80", self.doc])
        self.assertEqual(opened_port(p, "stomp_host"), stomp_port)
        bridge = opened_port(p, "lanewatch_websocket")
        p.running()

        async def talk():
            replies = []
            async with websockets.connect("ws://127.0.0.1:%d/" % bridge, open_timeout=WAIT) as ws:
                await ws.send(stomp_frame("CONNECT", [("accept-version", "1.2"), ("host", "localhost")]))
                replies.append(await asyncio.wait_for(ws.recv(), WAIT))
                await ws.send(
                    stomp_frame("SUBSCRIBE", [("id", "0"), ("destination", "/channels"), ("receipt", "sub-1")])
                )
                replies.append(await asyncio.wait_for(ws.recv(), WAIT))
                # A frame the server refuses makes it answer and close its
                # side, which the bridge passes on as a close.
                await ws.send(stomp_frame("CONNECT", [("accept-version", "0.9")]))
                replies.append(await asyncio.wait_for(ws.recv(), WAIT))
                try:
                    await asyncio.wait_for(ws.recv(), WAIT)
                    self.fail("a message after the error")
                except websockets.ConnectionClosed as closed:
                    return replies, closed

        replies, closed = asyncio.run(talk())
        for reply in replies:
            self.assertIsInstance(reply, bytes, "binary message")
            self.assertTrue(reply.endswith(b"\0"), reply)
        command, headers, body = parse_frame(replies[0])
        self.assertEqual(command, "CONNECTED")
        self.assertEqual(headers.get("version"), "1.2")
        self.assertEqual(body, b"\0")
        self.assertEqual(parse_frame(replies[1])[:2], ("RECEIPT", {"receipt-id": "sub-1"}))
        self.assertEqual(parse_frame(replies[2])[0], "ERROR")
        self.assertEqual((closed.code, closed.reason), (1000, "Local read stopped"))

        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0, p.stderr())
        err = p.stderr()
        self.assertIn("WebSocket <-> Local socket (%d) connected" % stomp_port, err)
        # What the bridges reported is gone from the written document.
        written = read_bytes(self.doc).decode()
        self.assertNotIn("opened_port", written)
        self.assertIn("<local_port>%d</local_port>" % stomp_port, written)


# The page connects to the control bridge, sends two Pennork commands and
# writes what comes back into the page once both replies are complete.
# Replies are lines; a tree reply carries counted chunks ("{N}" and N
# bytes) before its line end, so the bytes are counted, not the characters.
PAGE = r"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bridge</title></head>
<body>
<pre id="replies"></pre>
<p id="status">waiting</p>
<script>
var received = new Uint8Array(0);
var finished = false;

function finish(status) {
  if (finished) return;
  finished = true;
  document.getElementById("replies").textContent = new TextDecoder().decode(received);
  document.getElementById("status").textContent = status;
  fetch("/result", {method: "POST", body: status});
}

function at(bytes, i, text) {
  for (var k = 0; k < text.length; k++)
    if (bytes[i + k] !== text.charCodeAt(k)) return false;
  return true;
}

// The length of a chunk header "{N}" at i (0 when there is none there)
// and its count.
function chunk_at(bytes, i) {
  if (bytes[i] !== 0x7b) return [0, 0];  // "{"
  var k = i + 1, count = 0;
  while (k < bytes.length && bytes[k] >= 0x30 && bytes[k] <= 0x39) count = count * 10 + bytes[k++] - 0x30;
  if (k === i + 1 || k >= bytes.length || bytes[k] !== 0x7d) return [0, 0];  // "}"
  return [k + 1 - i, count];
}

// The index after the reply line that starts at `start`, or -1 while it
// is incomplete.
function line_end(bytes, start) {
  var i = start;
  while (i < bytes.length) {
    var chunk = chunk_at(bytes, i);
    if (chunk[0]) {
      i += chunk[0] + chunk[1];
      continue;
    }
    if (bytes[i] === 0x0a) return i + 1;
    i++;
  }
  return -1;
}

function complete(bytes) {
  var i = 0;
  while (i < bytes.length) {
    var end = line_end(bytes, i);
    if (end < 0) return false;
    if (at(bytes, i, "2 ")) return true;
    i = end;
  }
  return false;
}

var socket = new WebSocket("ws://127.0.0.1:BRIDGE_PORT/");
socket.binaryType = "arraybuffer";
socket.onopen = function () {
  socket.send("1 protocol pennork noevents\n");
  socket.send("2 get / 0\n");
};
socket.onmessage = function (event) {
  var piece = typeof event.data === "string" ? new TextEncoder().encode(event.data)
                                             : new Uint8Array(event.data);
  var joined = new Uint8Array(received.length + piece.length);
  joined.set(received);
  joined.set(piece, received.length);
  received = joined;
  if (complete(received)) finish(typeof event.data === "string" ? "done" : "done, binary");
};
socket.onerror = function () { finish("socket error"); };
socket.onclose = function (event) { finish("closed " + event.code + " " + event.reason); };
</script>
<img src="/hold" alt="">
</body></html>
"""


class PageServer:
    """Serves PAGE and holds back the image /hold until the page has
    reported its result, so that the page's load event, after which the
    browser prints the page, comes only then."""

    def __init__(self, page, timeout):
        reported = self.reported = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/":
                    self.reply(200, "text/html; charset=utf-8", page.encode())
                elif self.path == "/hold":
                    reported.wait(timeout)
                    self.reply(204, "image/gif", b"")
                else:
                    self.reply(404, "text/plain", b"")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                reported.set()
                self.reply(204, "text/plain", b"")

            def reply(self, code, kind, body):
                self.send_response(code)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.reported.set()
        self.server.shutdown()
        self.server.server_close()


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


@unittest.skipIf(chromium() is None, "no chromium (scripts/install-deps installs it)")
class BrowserControlBridgeTest(Case):
    def test_a_page_speaks_pennork_through_the_control_bridge(self):
        control_port = free_port()
        self.write_doc(
            bridged_document(
                self,
                {
                    "twiglet": '<handler type="twiglet" name="twiglet"><port>%d</port></handler>' % control_port,
                    "pennork_websocket": '<handler type="websocket" name="pennork_websocket">'
                    "<port>0</port><local_port>%d</local_port></handler>" % control_port,
                },
            )
        )
        p = self.start(["-a", self.data, "-l", "80", self.doc])
        self.assertEqual(opened_port(p, "twiglet"), control_port)
        bridge = opened_port(p, "pennork_websocket")
        p.running()

        pages = PageServer(PAGE.replace("BRIDGE_PORT", str(bridge)), WAIT)
        try:
            args = [
                chromium(),
                "--headless",
                "--disable-gpu",
                "--disable-quic",
                "--no-first-run",
                "--disable-background-networking",
                "--disable-component-update",
                "--disable-sync",
                "--no-proxy-server",
                "--user-data-dir=" + os.path.join(self.dir, "browser"),
            ]
            if os.geteuid() == 0:
                args.append("--no-sandbox")
            args += ["--dump-dom", "http://127.0.0.1:%d/" % pages.port]
            env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
            browser = subprocess.run(
                args, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=WAIT * 2
            )
        finally:
            pages.close()
        dom = browser.stdout.decode(errors="replace")
        self.assertEqual(browser.returncode, 0, browser.stderr.decode(errors="replace")[-4000:])
        status = re.search(r'<p id="status">(.*?)</p>', dom, re.S)
        replies = re.search(r'<pre id="replies">(.*?)</pre>', dom, re.S)
        self.assertTrue(status and replies, dom)
        self.assertEqual(html.unescape(status.group(1)), "done", dom)
        lines = html.unescape(replies.group(1)).split("\r\n")
        self.assertEqual(lines[0], "1 protocol pennork noevents pretty prettycolors uri xmlscheduling", lines)
        # The root alone: depth 0 gives its children's counts instead of them.
        self.assertRegex(lines[1], r"^2 ok \{\d+\}<entry[ >]", lines)

        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertIn("Promoting connection to Pennork.", p.stderr())
        self.assertIn("WebSocket <-> Local socket (%d) connected" % control_port, p.stderr())


if __name__ == "__main__":
    support.main()
