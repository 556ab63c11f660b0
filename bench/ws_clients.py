#!/usr/bin/python3
"""WebSocket clients of the control bridge for route_stalls: N connections
to ws://127.0.0.1:PORT/, each opening a Pennork session (events on), read
the whole time. Driven line by line on standard input:

  wait MARKER   answers "waiting MARKER", then, once every client has had
                MARKER in what it received after the question, "seen
                MARKER SECONDS" (time.monotonic() when the last one had it)
                or, after a minute, "missing MARKER COUNT"

Start-up answers "ready" once every client has its session's reply, or
"failed WHY". Standard input's end ends it."""

import asyncio
import sys
import time

import websockets

LIMIT = 60


class Client:
    def __init__(self):
        self.tail = ""
        self.marker = None
        self.seen = None

    def take(self, text):
        if self.marker is None or self.seen is not None:
            return
        window = self.tail + text
        if self.marker in window:
            self.seen = time.monotonic()
        self.tail = window[-len(self.marker) + 1 :] if len(self.marker) > 1 else ""


async def read(ws, client):
    async for message in ws:
        client.take(message if isinstance(message, str) else message.decode("utf-8", "replace"))


async def open_session(port, client):
    ws = await websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=LIMIT, max_size=None, max_queue=None)
    await ws.send("1 protocol pennork\r\n")
    # The answer names the protocol and the options it takes.
    reply = ""
    while "\r\n" not in reply:
        reply += await asyncio.wait_for(ws.recv(), LIMIT)
    if not reply.startswith("1 protocol pennork"):
        raise RuntimeError("protocol answered " + reply.strip())
    return ws


async def main(port, count):
    clients = [Client() for _ in range(count)]
    try:
        sockets = await asyncio.gather(*(open_session(port, c) for c in clients))
    except Exception as e:  # noqa: BLE001 - told to the bench as it is
        # Braces would read as a counted chunk on the other side.
        print("failed %s: %s" % (type(e).__name__, str(e).replace("{", "(").replace("}", ")")), flush=True)
        return
    readers = [asyncio.ensure_future(read(ws, c)) for ws, c in zip(sockets, clients)]
    print("ready", flush=True)
    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)
    while True:
        line = (await stdin.readline()).decode().strip()
        if not line:
            break
        marker = line.split(" ", 1)[1]
        for c in clients:
            c.marker, c.tail, c.seen = marker, "", None
        print("waiting " + marker, flush=True)
        until = time.monotonic() + LIMIT
        while any(c.seen is None for c in clients) and time.monotonic() < until:
            await asyncio.sleep(0.002)
        missing = sum(c.seen is None for c in clients)
        if missing:
            print("missing %s %d" % (marker, missing), flush=True)
        else:
            print("seen %s %.6f" % (marker, max(c.seen for c in clients)), flush=True)
    for r in readers:
        r.cancel()
    for ws in sockets:
        await ws.close()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
