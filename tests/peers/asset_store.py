"""A stand-in graphics asset store for the tests (python3 http.server).

Prints "PORT <n> PID <pid>" once listening on 127.0.0.1.
GET /models/<name>: 401 without an Authorization header (or an empty
one), else the model document of a preset scene; /models/missing is 404.
GET /_auth answers the Authorization value of the last model request
("<none>" when it had none); GET /_count the number of model requests.
"""
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODEL = ('<model xmlns="http://www.morvane.com/schema/plexo/types" xmlns:bgfx="http://www.morvane.com/schema/bgfx">'
         '<bgfx:scenedata><bgfx:presetscene><bgfx:megalane id="1"/></bgfx:presetscene></bgfx:scenedata>'
         '<schema><fielddef name="preset_name"><choice><alternative><value>P1</value></alternative></choice>'
         '</fielddef></schema></model>')

state = {"auth": "<none>", "count": 0}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, content_type="text/plain"):
        body = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/_auth":
            with lock:
                return self.reply(200, state["auth"])
        if self.path == "/_count":
            with lock:
                return self.reply(200, str(state["count"]))
        auth = self.headers.get("Authorization")
        with lock:
            state["count"] += 1
            state["auth"] = "<none>" if auth is None else auth
        if not auth:
            return self.reply(401, "authorization required")
        if self.path == "/models/missing":
            return self.reply(404, "no such model")
        if self.path == "/models/notamodel":
            return self.reply(200, "<nothing/>", "application/xml")
        return self.reply(200, MODEL, "application/vnd.morvane.model+xml")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d PID %d" % (server.server_address[1], os.getpid()), flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
