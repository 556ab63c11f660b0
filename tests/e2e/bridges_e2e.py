#!/usr/bin/python3
"""End-to-end tests of the WebSocket bridges in the real scheduler: a
WebSocket client talks through a bridge to the STOMP server and to the
control server of the same program."""

import asyncio
import re
import signal

import websockets

import e2e_support as support
from e2e_support import *  # noqa: F401,F403

STOMP_BRIDGE = '<handler type="websocket" name="lanewatch_websocket"><port>0</port></handler>'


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


def opened_port(process, entry):
    """The port a listener reports in its `opened_port` (the program must
    log tree changes, level 80)."""
    match = process.wait_for(r'evnt /scheduler/%s/opened_port/_ = "(\d+)" inserted' % entry)
    return int(match.group(1))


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


if __name__ == "__main__":
    support.main()
