#!/usr/bin/python3
"""A stand-in update service for the live-update tests (python3 http.server).

Listens on 127.0.0.1 (an ephemeral port unless --port) and prints
"PORT <n> PID <pid>" once it does. Every request whose path does not begin
with "/_" is logged and answered by the first script of its path (the path
without the query) that has answers left; without one it is answered "200"
with the payload media type and the request body echoed.

Control paths:
  POST /_script?path=P[&status=N][&type=T][&delay=S][&silent=1][&truncate=1]
               [&location=L][&echo=1][&times=K]
      adds a script for P: the status (200), the Content-Type (the payload
      type; "none" sends no Content-Type), the body (the POSTed body, or
      with echo=1 the request's own body), a delay in seconds before the
      answer, silent=1 for no answer at all (the connection is held until
      the client closes it), hold=1 to wait for a release (GET /_release)
      before the answer, truncate=1 for a Content-Length 100 bytes
      longer than the body and then the connection closed, a Location
      header, and how many requests it answers (times=0 or none: all).
      Scripts of a path answer in the order they were added.
  GET /_release   lets one held request go on; a release
                  given while none is held waits for the next one
  GET /_held      how many requests are held now
  GET /_clear     drops every script and the request log
  GET /_log       the request log as a JSON list of {"method", "path",
                  "content_type", "expect", "body"} (body as Latin-1 text)
  GET /_count     how many requests were logged
  GET /_request?n=K  the K-th logged request (from 0) as text: its method
                  and path, "Content-Type: ", "Expect: " (the header's
                  value, "(none)" without one), an empty line, the body
"""
import argparse
import json
import os
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

PAYLOAD_TYPE = "application/vnd.morvane.payload+xml"

lock = threading.Lock()
scripts = {}  # path -> [script dict]
requests = []
releases = threading.Semaphore(0)
held = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", content_type=PAYLOAD_TYPE, extra=(), length=None):
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        for key, value in extra:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def control(self, url, body):
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        if url.path == "/_script":
            script = {
                "status": int(query.get("status", "200")),
                "type": query.get("type", PAYLOAD_TYPE),
                "delay": float(query.get("delay", "0")),
                "silent": query.get("silent") == "1",
                "hold": query.get("hold") == "1",
                "truncate": query.get("truncate") == "1",
                "location": query.get("location"),
                "echo": query.get("echo") == "1",
                "times": int(query.get("times", "0")),
                "body": body,
            }
            with lock:
                scripts.setdefault(query["path"], []).append(script)
            return self.answer(200, b"ok", "text/plain")
        if url.path == "/_release":
            releases.release()
            return self.answer(200, b"ok", "text/plain")
        if url.path == "/_held":
            with lock:
                text = str(held[0])
            return self.answer(200, text.encode(), "text/plain")
        if url.path == "/_clear":
            with lock:
                scripts.clear()
                del requests[:]
            return self.answer(200, b"ok", "text/plain")
        if url.path == "/_log":
            with lock:
                text = json.dumps(requests)
            return self.answer(200, text.encode(), "application/json")
        if url.path == "/_request":
            with lock:
                index = int(query.get("n", "0"))
                if index >= len(requests):
                    return self.answer(404, b"no such request", "text/plain")
                r = requests[index]
            expect = "(none)" if r["expect"] is None else r["expect"]
            text = "%s %s\nContent-Type: %s\nExpect: %s\n\n%s" % (r["method"], r["path"], r["content_type"], expect,
                                                                r["body"])
            return self.answer(200, text.encode("latin-1"), "text/plain")
        if url.path == "/_count":
            with lock:
                text = str(len(requests))
            return self.answer(200, text.encode(), "text/plain")
        return self.answer(404, b"no such control path", "text/plain")

    def take_script(self, path):
        with lock:
            for script in scripts.get(path, []):
                if script["times"] == 0:
                    return script
                if script["times"] > 0:
                    script["times"] -= 1
                    if script["times"] == 0:
                        script["times"] = -1
                    return script
        return None

    def hold_until_closed(self, limit=120):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                readable = select.select([self.connection], [], [], 0.2)[0]
                if readable and self.connection.recv(1, socket.MSG_PEEK) == b"":
                    return
            except OSError:
                return
        self.close_connection = True

    def handle_any(self):
        url = urlparse(self.path)
        body = self.read_body()
        if url.path.startswith("/_"):
            return self.control(url, body)
        with lock:
            requests.append({
                "method": self.command,
                "path": self.path,
                "content_type": self.headers.get("Content-Type", ""),
                "expect": self.headers.get("Expect"),
                "body": body.decode("latin-1"),
            })
        script = self.take_script(url.path)
        if script is None:
            return self.answer(200, body)
        if script["hold"]:
            with lock:
                held[0] += 1
            releases.acquire(timeout=120)
            with lock:
                held[0] -= 1
        if script["delay"]:
            time.sleep(script["delay"])
        if script["silent"]:
            self.hold_until_closed()
            self.close_connection = True
            return
        content_type = None if script["type"] == "none" else script["type"]
        answer = body if script["echo"] else script["body"]
        extra = [("Location", script["location"])] if script["location"] else []
        if script["truncate"]:
            self.answer(script["status"], answer, content_type, extra, length=len(answer) + 100)
            self.close_connection = True
            return
        self.answer(script["status"], answer, content_type, extra)

    do_GET = do_POST = do_PUT = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up (a cancelled update) is no error here.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    print("PORT %d PID %d" % (server.server_address[1], os.getpid()), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
