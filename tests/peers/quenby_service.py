"""A stand-in for the client product's HTTP service, for tests.

Serves on 127.0.0.1 (an ephemeral port) and prints "PORT <n>" once it
listens. Then it reads one JSON command per line on stdin and answers each
with a JSON line on stdout; every request it serves is logged there as a
JSON line too:

  {"event": "ok", "cmd": NAME, ...}                  a command was done
  {"event": "error", "cmd": NAME, "text": ...}       a command was refused
  {"event": "request", "method": M, "path": P, "status": S, "headers": {...}, "body": B}

What it serves (BASE is http://127.0.0.1:<port>):

  /service                  the service document (a default one until set)
  /changelog[?page=N]       the changelog: the changes added so far, newest
                            first, "per_page" entries a page, with a "next"
                            link while older ones follow and a "monitor" link
                            when one is set
  /elements/ID              element documents ("element"; the ID matched
                            percent-decoded too)
  /mos/list                 the MOS id list ("mos_ids"; the changelist link)
  /mos/objects/ID           MOS objects ("mos_object"; the objid link)
  any other path            documents set with "document"

Commands ("cmd" and its fields; texts may hold @BASE@ for the base URL):

  service_document  body                       replace the service document
  changelog         per_page, monitor          paging and the monitor link
                                               ("" for none)
  stomp             host, port, login, passcode, destination
                                               publish each change to that
                                               broker; the monitor link becomes
                                               stomp://login:passcode@host:port/?destination=D
                                               unless "monitor" is given
  change            operation, resource, quenbydbid, uri, count, publish
                                               add count changes (ids
                                               urn:quenby:changelog:N), each
                                               published unless publish is
                                               false; answers their ids and how
                                               many were published
  publish           body, headers, destination one raw STOMP message (to the
                                               changes' destination unless one
                                               is given)
  element           id, body, content_type
  mos_ids           ids (or body)              the comma-separated id list
  mos_object        id, body
  document          path, body, content_type   a body at a path (matched with
                                               its query first, then without)
  status            path, status, body, count, location
                                               answer that status there
                                               (count times, or until cleared
                                               with status 0), with a Location
                                               header when one is given
  delay             path, seconds              wait before answering there
  most_in_flight                               answers the most requests
                                               answered at one time so far
  quit

Uses only the standard library and python3-stomp (Debian's package).
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit
from xml.sax.saxutils import escape

ATOM = "http://www.w3.org/2005/Atom"
CHANGE = "http://www.morvane.com/schema/quenby/changelogentry"

lock = threading.Lock()
out_lock = threading.Lock()
base = ""
state = {
    "service": None,
    "per_page": 10,
    "monitor": "",
    "changes": [],  # newest first: (id, entry xml)
    "counter": 0,
    "documents": {},  # path -> (body, content type)
    "status": {},  # path -> [status, body, remaining or None]
    "delay": {},  # path -> seconds
    "in_flight": 0,  # requests being answered now
    "most_in_flight": 0,  # the most at one time
}
stomp_config = None
stomp_connection = None


def emit(obj):
    line = json.dumps(obj, sort_keys=False)
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def expand(text):
    return text.replace("@BASE@", base) if isinstance(text, str) else text


def default_service_document():
    return (
        '<service xmlns="http://www.w3.org/2007/app" xmlns:atom="http://www.w3.org/2005/Atom"'
        ' xmlns:ext="http://www.morvane.com/schema/atom-ext"'
        ' xmlns:q="http://www.morvane.com/schema/quenby/collectiontype">'
        "<workspace><atom:title>Quenby</atom:title>"
        '<collection href="@BASE@/changelog" q:type="changelog"><atom:title>Changelog</atom:title></collection>'
        "</workspace>"
        '<ext:resolve id="id" template="@BASE@/elements/{id}" type="application/xml" trevo_path="/q"'
        ' resource="element"/>'
        '<ext:resolve id="objid" template="@BASE@/mos/objects/{objid}" type="application/xml"/>'
        '<ext:Url rel="changelist" template="@BASE@/mos/list?days={days}" type="text/plain"/>'
        "</service>"
    )


def entry_xml(change_id, number, operation, resource, dbid, uri):
    return (
        '<entry xmlns="%s"><id>%s</id><title>%s %s %s</title>'
        "<updated>%s</updated>"
        '<content type="application/xml"><change xmlns="%s"><id>%d</id><operation>%s</operation>'
        "<resource>%s</resource><quenbydbid>%s</quenbydbid><uri>%s</uri></change></content></entry>"
        % (
            ATOM,
            escape(change_id),
            escape(operation),
            escape(resource),
            escape(dbid),
            time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            CHANGE,
            number,
            escape(operation),
            escape(resource),
            escape(dbid),
            escape(uri),
        )
    )


def changelog_page(page):
    with lock:
        per = max(1, int(state["per_page"]))
        changes = list(state["changes"])
        monitor = state["monitor"]
    start = (page - 1) * per
    chunk = changes[start : start + per]
    parts = ['<feed xmlns="%s"><id>urn:quenby:changelog</id><title>Changelog</title>' % ATOM]
    parts.append('<link rel="self" href="%s"/>' % escape(page_url(page), {'"': "&quot;"}))
    if start + per < len(changes):
        parts.append('<link rel="next" href="%s"/>' % escape(page_url(page + 1), {'"': "&quot;"}))
    if monitor:
        parts.append('<link rel="monitor" href="%s"/>' % escape(monitor, {'"': "&quot;"}))
    for _, xml in chunk:
        parts.append(xml)
    parts.append("</feed>")
    return "".join(parts)


def page_url(page):
    return base + "/changelog" if page == 1 else base + "/changelog?page=%d" % page


def connect_stomp():
    """The publishing connection, made (again) when needed; None when the
    broker cannot be reached."""
    global stomp_connection
    import stomp

    if stomp_connection is not None and stomp_connection.is_connected():
        return stomp_connection
    if stomp_connection is not None:
        try:
            stomp_connection.disconnect()
        except Exception:
            pass
        stomp_connection = None
    c = stomp.Connection([(stomp_config["host"], int(stomp_config["port"]))], reconnect_attempts_max=1)
    try:
        c.connect(stomp_config.get("login", "guest"), stomp_config.get("passcode", "guest"), wait=True)
    except Exception:
        return None
    stomp_connection = c
    return c


def publish(body, headers=None, destination=None):
    if stomp_config is None:
        return False
    c = connect_stomp()
    if c is None:
        return False
    h = {"content-type": "application/atom+xml;type=entry"}
    h.update(headers or {})
    try:
        c.send(destination=destination or stomp_config["destination"], body=body, headers=h)
        return True
    except Exception:
        return False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, Nagle and
    # delayed acknowledgements hold every answer back for tens of
    # milliseconds.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def reply(self, status, body, content_type, request_body, location=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            if location:
                self.send_header("Location", location)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass  # the client went away; the request is logged all the same
        emit(
            {
                "event": "request",
                "method": self.command,
                "path": self.path,
                "status": status,
                "headers": dict(self.headers.items()),
                "body": request_body.decode("utf-8", "replace"),
            }
        )

    def handle_any(self):
        with lock:
            state["in_flight"] += 1
            state["most_in_flight"] = max(state["most_in_flight"], state["in_flight"])
        try:
            self.answer()
        finally:
            with lock:
                state["in_flight"] -= 1

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        request_body = self.rfile.read(length) if length else b""
        url = urlsplit(self.path)
        with lock:
            delay = state["delay"].get(self.path, state["delay"].get(url.path, 0))
            forced = state["status"].get(self.path) or state["status"].get(url.path)
            if forced is not None and forced[2] is not None:
                forced[2] -= 1
                if forced[2] <= 0:
                    for key in (self.path, url.path):
                        if state["status"].get(key) is forced:
                            del state["status"][key]
            forced = list(forced) if forced else None
        if delay:
            time.sleep(float(delay))
        if forced is not None:
            self.reply(int(forced[0]), forced[1] or "", "text/plain", request_body, forced[3])
            return
        if url.path == "/service":
            with lock:
                doc = state["service"] or default_service_document()
            self.reply(200, expand(doc), "application/atomsvc+xml", request_body)
            return
        if url.path == "/changelog":
            query = parse_qs(url.query)
            try:
                page = int(query.get("page", ["1"])[0])
            except ValueError:
                page = 0
            if page < 1:
                self.reply(400, "bad page", "text/plain", request_body)
                return
            self.reply(200, changelog_page(page), "application/atom+xml;type=feed", request_body)
            return
        with lock:
            doc = (state["documents"].get(self.path) or state["documents"].get(url.path)
                   or state["documents"].get(unquote(url.path)))
        if doc is not None:
            self.reply(200, doc[0], doc[1], request_body)
            return
        self.reply(404, "not found", "text/plain", request_body)


def command(cmd):
    global stomp_config
    name = cmd.get("cmd")
    if name == "service_document":
        with lock:
            state["service"] = cmd.get("body")
        return {}
    if name == "changelog":
        with lock:
            if "per_page" in cmd:
                state["per_page"] = int(cmd["per_page"])
            if "monitor" in cmd:
                state["monitor"] = expand(cmd["monitor"] or "")
        return {}
    if name == "stomp":
        stomp_config = dict(cmd)
        with lock:
            state["monitor"] = cmd.get(
                "monitor",
                "stomp://%s:%s@%s:%s/?destination=%s"
                % (cmd.get("login", "guest"), cmd.get("passcode", "guest"), cmd["host"], cmd["port"],
                   cmd["destination"]),
            )
        return {"monitor": state["monitor"]}
    if name == "change":
        ids = []
        published = 0
        for _ in range(int(cmd.get("count", 1))):
            with lock:
                state["counter"] += 1
                number = state["counter"]
                change_id = "urn:quenby:changelog:%d" % number
                dbid = str(cmd.get("quenbydbid", number))
                uri = expand(cmd.get("uri", "@BASE@/elements/" + dbid))
                xml = entry_xml(change_id, number, cmd.get("operation", "update"), cmd.get("resource", "element"),
                                dbid, uri)
                state["changes"].insert(0, (change_id, xml))
            ids.append(change_id)
            if cmd.get("publish", True) and publish(xml):
                published += 1
        return {"ids": ids, "published": published}
    if name == "publish":
        return {"published": publish(expand(cmd.get("body", "")), cmd.get("headers"), cmd.get("destination"))}
    if name == "element":
        with lock:
            state["documents"]["/elements/" + str(cmd["id"])] = (
                expand(cmd.get("body", "")), cmd.get("content_type", "application/xml"))
        return {}
    if name == "mos_ids":
        body = cmd["body"] if "body" in cmd else ",".join(str(i) for i in cmd.get("ids", []))
        with lock:
            state["documents"]["/mos/list"] = (expand(body), "text/plain")
        return {}
    if name == "mos_object":
        with lock:
            state["documents"]["/mos/objects/" + str(cmd["id"])] = (
                expand(cmd.get("body", "")), cmd.get("content_type", "application/xml"))
        return {}
    if name == "document":
        with lock:
            state["documents"][cmd["path"]] = (expand(cmd.get("body", "")),
                                               cmd.get("content_type", "application/xml"))
        return {}
    if name == "status":
        with lock:
            if int(cmd.get("status", 0)) == 0:
                state["status"].pop(cmd["path"], None)
            else:
                count = cmd.get("count")
                state["status"][cmd["path"]] = [int(cmd["status"]), cmd.get("body", ""),
                                                int(count) if count is not None else None,
                                                expand(cmd.get("location"))]
        return {}
    if name == "most_in_flight":
        with lock:
            return {"most_in_flight": state["most_in_flight"]}
    if name == "delay":
        with lock:
            if float(cmd.get("seconds", 0)) <= 0:
                state["delay"].pop(cmd["path"], None)
            else:
                state["delay"][cmd["path"]] = float(cmd["seconds"])
        return {}
    raise ValueError("unknown command")


class Server(ThreadingHTTPServer):
    # Clients open hundreds of connections at once.
    request_queue_size = 1024


def main():
    global base
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    base = "http://127.0.0.1:%d" % server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    emit_port = "PORT %d" % server.server_address[1]
    with out_lock:
        sys.stdout.write(emit_port + "\n")
        sys.stdout.flush()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
        except ValueError as e:
            emit({"event": "error", "cmd": None, "text": str(e)})
            continue
        if cmd.get("cmd") == "quit":
            break
        try:
            result = command(cmd)
        except Exception as e:  # a bad command is answered, never fatal
            emit({"event": "error", "cmd": cmd.get("cmd"), "text": "%s: %s" % (type(e).__name__, e)})
            continue
        answer = {"event": "ok", "cmd": cmd.get("cmd")}
        answer.update(result)
        emit(answer)
    server.shutdown()
    if stomp_connection is not None:
        try:
            stomp_connection.disconnect()
        except Exception:
            pass


if __name__ == "__main__":
    sys.exit(main())
