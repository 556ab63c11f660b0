"""Local HTTP server for the HTTP client tests.

Prints "PORT <n>" once listening on 127.0.0.1, then "ENTER <method> <path>"
for every request it starts to handle.
"""
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

lock = threading.Lock()
# Requests the client is still waiting on, for the connection-limit tests.
in_flight = set()
maximum = 0
barrier = threading.Condition()
arrived = {}
released = threading.Event()
docs = {}  # name -> [version, body, content type]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        # Any method, custom ones included, goes to the same routes.
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)

    def reply(self, code, body=b"", headers=()):
        self.uncount()
        self.send_response(code)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        global maximum
        url = urlparse(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        parts = url.path.strip("/").split("/")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        match = self.headers.get("If-Match")
        if match is not None:
            print("ENTER", self.command, self.path, "If-Match:" + match, flush=True)
        else:
            print("ENTER", self.command, self.path, flush=True)
        with lock:
            # A request the client gave up on (it closed the connection)
            # no longer holds one of its connections.
            for other in [h for h in in_flight if h.peer_closed()]:
                in_flight.discard(other)
            in_flight.add(self)
            maximum = max(maximum, len(in_flight))
        try:
            self.route(parts, query, body)
        finally:
            self.uncount()

    def uncount(self):
        # Before the reply goes out: once the client has it, it may start
        # another request at once.
        with lock:
            in_flight.discard(self)

    def peer_closed(self):
        try:
            if not select.select([self.connection], [], [], 0)[0]:
                return False
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def route(self, parts, query, body):
        global maximum
        name = parts[0]
        if name == "status":
            code = int(parts[1])
            self.reply(code, ("status %d" % code).encode())
        elif name == "redirect":
            left = int(parts[1])
            if left > 0:
                self.reply(302, b"moved", [("Location", "/redirect/%d" % (left - 1))])
            else:
                self.reply(200, b"arrived", [("X-Final", "yes")])
        elif name == "echo":
            self.reply(200, body, [("X-Method", self.command), ("X-Got-Test", self.headers.get("X-Test", ""))])
        elif name == "slow":
            time.sleep(int(query.get("ms", "100")) / 1000.0)
            self.reply(200, b"slow")
        elif name == "barrier":
            key, count = query.get("key", ""), int(query["n"])
            with barrier:
                arrived[key] = arrived.get(key, 0) + 1
                barrier.notify_all()
                met = barrier.wait_for(lambda: arrived[key] >= count, timeout=10)
            self.reply(200, b"met" if met else b"timeout")
        elif name == "hold":
            released.wait(20)
            self.reply(200, b"held")
        elif name == "release":
            released.set()
            self.reply(200, b"released")
        elif name == "stats":
            with lock:
                text = "max=%d" % maximum
            self.reply(200, text.encode())
        elif name == "reset":
            with lock:
                maximum = len(in_flight)
            self.reply(200, b"reset")
        elif name == "doc":
            # A versioned document: PUT stores a new version (the type from
            # the query), GET serves it with ETag "v<version>".
            key = "/".join(parts[1:])
            with lock:
                if self.command == "PUT":
                    old = docs.get(key, [0])
                    docs[key] = [old[0] + 1, body, query.get("type", "application/atom+xml;type=entry")]
                doc = docs.get(key)
            if self.command == "PUT":
                self.reply(204)
            elif doc is None:
                self.reply(404, b"no such document")
            else:
                self.reply(200, doc[1], [("ETag", '"v%d"' % doc[0]), ("Content-Type", doc[2])])
        elif name == "setcookie":
            self.reply(200, b"cookie", [("Set-Cookie", "sid=servercookie")])
        elif name == "cut":
            # The header promises more body than comes before the close.
            self.uncount()
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"only a part")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif name == "endless":
            # A hostile server: a reply that never ends, until the client
            # goes ("chunked", "close": no length, "length": announces
            # 1 GiB, "headers": header lines for ever, "line": one header
            # line for ever).
            self.uncount()
            mode = query.get("mode", "chunked")
            piece = b"x" * (1 << 20)
            try:
                self.send_response(200)
                if mode == "headers":
                    self.flush_headers()
                    while True:
                        self.wfile.write(b"X-Pad: " + b"y" * 1000 + b"\r\n")
                if mode == "line":
                    self.flush_headers()
                    self.wfile.write(b"X-Long: ")
                    while True:
                        self.wfile.write(b"y" * 1024)
                if mode == "chunked":
                    self.send_header("Transfer-Encoding", "chunked")
                elif mode == "length":
                    self.send_header("Content-Length", str(1 << 30))
                else:
                    self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"%x\r\n" % len(piece) + piece + b"\r\n" if mode == "chunked" else piece
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif name == "trailers":
            self.uncount()
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Trailer", "X-Checksum")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n6\r\n world\r\n0\r\nX-Checksum: abc\r\n\r\n")
        else:
            self.reply(404, b"no such route")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
