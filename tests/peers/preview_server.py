"""A stand-in preview server for the tests (python3 http.server).

Prints "PORT <n> PID <pid>" once listening on 127.0.0.1. Every request
whose path does not begin with "/_" asks for the service document; how it
is answered depends on the mode:
  doc      the service document with both snapshot templates (default)
  404      404 Not Found
  empty    200 with an empty body
  silent   no answer (the connection stays open until the client gives up)
  notemplates, notxml, otherroot: documents without usable templates
An argument, when given, is the port to listen on (default: one the
system picks). Control: GET /_mode/<mode> sets the mode, GET /_count answers how many
service-document GETs arrived, GET /_reset sets the count to 0.
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

state = {"mode": "doc", "count": 0}
lock = threading.Lock()

DOC = """<?xml version="1.0"?>
<service xmlns="http://www.w3.org/2007/app" xmlns:ax="http://www.morvane.com/schema/atom-ext">
 <workspace>
  <ax:snapshot id="snapshot-from-payload-url" template="http://{host}/snap?r={{request}}&amp;u={{payload-url}}"/>
  <ax:snapshot id="snapshot-from-inline-payload" template="http://{host}/snap?r={{request}}&amp;x={{payload-xml}}"/>
 </workspace>
</service>
"""
NOTEMPLATES = '<service xmlns="http://www.w3.org/2007/app"><workspace/></service>'
OTHERROOT = '<feed xmlns="http://www.w3.org/2005/Atom"/>'


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", content_type="application/atomsvc+xml"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/_mode/"):
            with lock:
                state["mode"] = self.path[len("/_mode/"):]
            return self.reply(200, b"ok", "text/plain")
        if self.path == "/_count":
            with lock:
                return self.reply(200, str(state["count"]).encode(), "text/plain")
        if self.path == "/_reset":
            with lock:
                state["count"] = 0
            return self.reply(200, b"ok", "text/plain")
        with lock:
            state["count"] += 1
            mode = state["mode"]
        host = "%s:%d" % self.server.server_address[:2]
        if mode == "doc":
            self.reply(200, DOC.format(host=host).encode())
        elif mode == "404":
            self.reply(404, b"no such document", "text/plain")
        elif mode == "empty":
            self.reply(200, b"")
        elif mode == "silent":
            time.sleep(30)
        elif mode == "notemplates":
            self.reply(200, NOTEMPLATES.encode())
        elif mode == "notxml":
            self.reply(200, b"this is <no xml")
        elif mode == "otherroot":
            self.reply(200, OTHERROOT.encode())
        else:
            self.reply(500, b"unknown mode", "text/plain")


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
server.daemon_threads = True
print("PORT %d PID %d" % (server.server_address[1], os.getpid()), flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
