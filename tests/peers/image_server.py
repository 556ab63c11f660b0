#!/usr/bin/python3
"""An image server for the availability polling tests.

Prints "PORT <n>" once listening on 127.0.0.1, then one line per request:
"REQUEST <method> <path> range=<Range header> auth=<Authorization header>".

Paths answer by their first segment:
  /head/...    HEAD and GET: 200 (GET with "Range: bytes=0-0": 206, 1 byte)
  /nohead/...  HEAD: 405; GET with a Range: 206 and one byte, else 200
  anything else: 404
A cue read from standard input overrides the answer for one path:
  "CUE <path> 404" | "CUE <path> big" (HEAD: 405, GET: 200 with 10 bytes,
  Range ignored) | "CUE <path> ok"
  (the path's own answer again) | "CUE <path> 401-unless <Authorization>".
Each cue is acknowledged with "CUED <path>".
"""
import http.server
import sys
import threading

cues = {}
lock = threading.Lock()
out_lock = threading.Lock()


def say(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", head=False):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head and body:
            self.wfile.write(body)

    def serve(self, head):
        path = self.path
        rng = self.headers.get("Range", "")
        auth = self.headers.get("Authorization", "")
        say("REQUEST %s %s range=%s auth=%s" % (self.command, path, rng, auth))
        with lock:
            cue = cues.get(path)
        if cue == "404":
            return self.answer(404, b"", head)
        if cue == "big":
            # A server that refuses HEAD and ignores Range.
            if head:
                return self.answer(405, b"", True)
            return self.answer(200, b"0123456789")
        if cue and cue.startswith("401-unless "):
            if auth != cue[len("401-unless "):]:
                return self.answer(401, b"", head)
            return self.answer(206 if rng else 200, b"x", head)
        if path.startswith("/head/"):
            if rng and not head:
                return self.answer(206, b"x")
            return self.answer(200, b"", head)
        if path.startswith("/nohead/"):
            if head:
                return self.answer(405, b"", True)
            return self.answer(206 if rng else 200, b"x" if rng else b"0123456789")
        return self.answer(404, b"", head)

    def do_HEAD(self):
        self.serve(True)

    def do_GET(self):
        self.serve(False)


def read_cues():
    for line in sys.stdin:
        parts = line.rstrip("\n").split(" ", 2)
        if len(parts) == 3 and parts[0] == "CUE":
            with lock:
                if parts[2] == "ok":
                    cues.pop(parts[1], None)
                else:
                    cues[parts[1]] = parts[2]
            say("CUED %s" % parts[1])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
say("PORT %d" % server.server_address[1])
threading.Thread(target=read_cues, daemon=True).start()
server.serve_forever()
