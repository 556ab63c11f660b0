#!/usr/bin/python3
"""A scripted weather graphics service for the weather client's tests, on
127.0.0.1. Commands arrive as XML elements written one after another on a
TCP connection, with nothing between them; the service answers nothing on
the connection (answers go through the document tree, which the test
changes itself).

Prints "PORT <n>" once listening, then one line per event:
  CONNECTED                 a client connected
  COMMAND <json string>     one complete command element, its raw bytes
                            (UTF-8, not escaped to ASCII)
  CLOSED                    a connection ended (either side)
  BAD <json string>         bytes that are no XML element (the connection is closed)
Reads commands from standard input, one a line; each is answered "DONE":
  close                     close every connection now
  close-after <n>           close a connection once it has brought n commands
Options: --close-after N (as the command, from the start).
"""
import json
import socket
import sys
import threading
import xml.parsers.expat

lock = threading.Lock()
connections = []
settings = {"close_after": 0}


def emit(*words):
    with lock:
        print(*words, flush=True)


class CommandSplitter:
    """Cuts a byte stream of concatenated XML elements into the raw bytes of
    each element, with expat under a root of its own."""

    ROOT = b"<stream>"

    def __init__(self):
        self.parser = xml.parsers.expat.ParserCreate()
        self.parser.StartElementHandler = self.start
        self.parser.EndElementHandler = self.end
        self.data = bytearray(self.ROOT)
        self.depth = 0
        self.begin = 0
        self.done = []
        self.parser.Parse(self.ROOT, False)

    def start(self, name, attributes):
        self.depth += 1
        if self.depth == 2:
            self.begin = self.parser.CurrentByteIndex

    def start_tag_end(self, at):
        """The index after the start tag that begins at `at` (quotes skipped)."""
        quote = None
        for i in range(at, len(self.data)):
            c = self.data[i]
            if quote:
                if c == quote:
                    quote = None
            elif c in b"'\"":
                quote = c
            elif c == ord(">"):
                return i + 1
        raise ValueError("unterminated start tag")

    def end(self, name):
        if self.depth == 2:
            close = self.start_tag_end(self.begin)
            if self.data[close - 2] != ord("/"):
                # The index is the start of the end tag.
                close = self.data.index(b">", self.parser.CurrentByteIndex) + 1
            self.done.append(bytes(self.data[self.begin:close]))
        self.depth -= 1

    def feed(self, chunk):
        self.data += chunk
        self.parser.Parse(chunk, False)
        done, self.done = self.done, []
        return done


def serve(conn):
    splitter = CommandSplitter()
    count = 0
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            try:
                commands = splitter.feed(chunk)
            except xml.parsers.expat.ExpatError:
                emit("BAD", json.dumps(chunk.decode("utf-8", "replace"), ensure_ascii=False))
                break
            for command in commands:
                count += 1
                emit("COMMAND", json.dumps(command.decode("utf-8"), ensure_ascii=False))
                limit = settings["close_after"]
                if limit and count >= limit:
                    raise EOFError
    except (EOFError, OSError):
        pass
    finally:
        with lock:
            if conn in connections:
                connections.remove(conn)
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()
        emit("CLOSED")


def accept(server):
    while True:
        conn, _ = server.accept()
        with lock:
            connections.append(conn)
        emit("CONNECTED")
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--close-after":
        settings["close_after"] = int(args[1])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    emit("PORT", server.getsockname()[1])
    threading.Thread(target=accept, args=(server,), daemon=True).start()
    for line in sys.stdin:
        words = line.split()
        if words == ["close"]:
            with lock:
                current = list(connections)
            for conn in current:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        elif len(words) == 2 and words[0] == "close-after":
            settings["close_after"] = int(words[1])
        emit("DONE")
    return 0


if __name__ == "__main__":
    sys.exit(main())
