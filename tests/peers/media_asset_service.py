"""A stand-in media asset service for the tests (python3 http.server).

Prints "PORT <n>" once listening on 127.0.0.1. Reads JSON-line commands on
standard input and answers each with {"ok": "<cmd>"} (or {"error": ...});
logs every request it starts to answer as one JSON line:
{"method", "path", "headers": {name: value}, "body", "in_flight"}, where
in_flight counts the requests being answered at that moment, this one
included.

Texts in commands may hold "{base}", replaced by "http://127.0.0.1:<n>".

Commands:
  {"cmd": "document", "path": P, "body": B, "content_type": T, "status": S}
      GET P answers B (default type application/atom+xml) with status S
      (default 200).
  {"cmd": "publishing_point", "path": P, "id": ID, "cdata": false}
      An Atom entry whose atom:id is ID (in a CDATA section with "cdata").
  {"cmd": "entry", "path": P, "entry": E}
      An availability entry (E below) at P. When E has a monitor link
      (stomp://login:passcode@host:port/?destination=D), the entry is also
      published with python3-stomp as a MESSAGE to D, "content-type:
      application/atom+xml;type=entry", the entry as body: every "entry"
      command for P is a new version.
  {"cmd": "bundle", "path": P, "entries": [E, ...]}
      A distribution bundle: an Atom feed of the entries.
  {"cmd": "status", "path": P, "status": S, "reason": R, "method": M}
      P answers S instead of its document (0 restores the document); with
      "method", only requests of that method do.
  {"cmd": "service_document", "path": P, "workspaces": [[C, ...], ...]}
      An AtomPub service document; each workspace a list of collections
      C: {"href", "title", "categories": [{"scheme", "term"}, ...]}, each
      optional ("categories" absent: no app:categories element).
  {"cmd": "plan_entry", "path": P, "expires": T, "bundle": B,
   "form": "text" | "cdata" | "twice" | "missing", "declaration": false}
      A distribution plan entry at P (edit link P): its app:collection
      href B, its mam:expires T ("cdata": inside a CDATA section, "twice":
      a second mam:expires follows with "later", "missing": none). GET
      answers the entry; PUT takes its body as the entry's new document
      and answers it, 200 (the bodies PUT are in the request log).
  {"cmd": "asset_entry", "path": P, "entry": A}
      An asset's Atom entry A: {"id", "title", "thumbnail", "rotation",
      "links": [{"rel", "href"}], "categories": [{"scheme", "term"}],
      "media": [{"url", "type", "width", "duration", "framerate",
      "default"}]}, each optional.
  {"cmd": "delay", "path": P, "seconds": N}
      P is answered N seconds after it arrives.
  {"cmd": "plan_collection", "path": P, "monitor": M, "points": {URI: ID}}
      A distribution plan collection at P. A POST there creates plan
      entry n at P/n (its edit link; GET and PUT as for "plan_entry",
      expiring in a day) with the bundle {base}/bundles/n, and answers
      201 with the entry. A POST to a bundle creates availability entry
      k at /availability/k (edit and self links): its asset href is the
      href of the posted entry's first link rel="self" (or the src of its
      content), one derivative per publishing point of the plan (progress
      0 of 100, its id from "points" when given); with M (a
      stomp://... link, "{n}" replaced by k) the entry has that monitor
      link and each version is published there. It answers 201 with the
      entry; GET of the bundle is the feed of its entries.
      DELETE of a plan entry or availability entry answers 204 and
      removes it (and the plan's bundle and entries); of anything else
      404.
  {"cmd": "progress", "path": P, "progress": N, "state": S}
      Availability entry P (as created above) gets progress N (and state
      S) on every derivative: a new version (published when monitored).
  {"cmd": "state"}
      Answers {"ok": "state", "plans": [paths], "entries": [paths]}: what
      the collections hold now.

An entry E: {"id", "edit", "self", "monitor", "distributionplan", "asset",
"derivatives": [D, ...]}, each optional; a derivative D: {"publishing_point",
"publishing_point_id", "state", "state_description", "progress", "total",
"content_url", "image_uuid", "warning", "error"}, each optional.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse
from xml.sax.saxutils import escape, quoteattr

import stomp

ATOM = "http://www.w3.org/2005/Atom"
APP = "http://www.w3.org/2007/app"
MAM = "http://www.morvane.com/schema/mam"
CORE = "http://www.morvane.com/schema/core"
MEDIA = "http://search.yahoo.com/mrss/"
BGFX = "http://www.morvane.com/schema/bgfx"

lock = threading.Lock()
out_lock = threading.Lock()
documents = {}  # path -> (body, content type)
plan_entries = set()  # paths whose PUT replaces the document
statuses = {}  # (path, method or None) -> (status, reason)
delays = {}  # path -> seconds
document_statuses = {}  # path -> the status its document is answered with
in_flight = [0]
base = [""]
stomp_connections = {}  # (host, port, login, passcode) -> connection
collections = {}  # path -> {"monitor", "points"}
plans = {}  # plan entry path -> {"bundle": path, "points": [uri], "collection": path}
bundles = {}  # bundle path -> plan entry path
availability = {}  # entry path -> {"entry": E, "bundle": path}
counters = {"plan": 0, "entry": 0}


def emit(record):
    with out_lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def fill(value):
    return value.replace("{base}", base[0]) if isinstance(value, str) else value


def derivative_xml(d):
    parts = ["<mam:publishedderivative>"]
    if "publishing_point" in d or "publishing_point_id" in d:
        parts.append("<mam:publishingpoint href=%s>" % quoteattr(fill(d.get("publishing_point", ""))))
        if "publishing_point_id" in d:
            parts.append("<atom:id>%s</atom:id>" % escape(fill(d["publishing_point_id"])))
        parts.append("</mam:publishingpoint>")
    if "progress" in d or "total" in d:
        total = ' total=%s' % quoteattr(str(d["total"])) if "total" in d else ""
        parts.append("<mam:progress%s>%s</mam:progress>" % (total, escape(str(d.get("progress", "")))))
    if "state" in d:
        description = ""
        if "state_description" in d:
            description = " description=%s" % quoteattr(d["state_description"])
        parts.append("<mam:state%s>%s</mam:state>" % (description, escape(d["state"])))
    for name in ("warning", "error"):
        if name in d:
            parts.append("<mam:%s>%s</mam:%s>" % (name, escape(d[name]), name))
    if "content_url" in d:
        parts.append("<media:content url=%s/>" % quoteattr(fill(d["content_url"])))
    if "image_uuid" in d:
        parts.append("<bgfx:image uuid=%s/>" % quoteattr(d["image_uuid"]))
    parts.append("</mam:publishedderivative>")
    return "".join(parts)


def entry_xml(e, declarations=True):
    ns = ""
    if declarations:
        ns = ' xmlns:atom="%s" xmlns:mam="%s" xmlns:media="%s" xmlns:bgfx="%s"' % (ATOM, MAM, MEDIA, BGFX)
    parts = ["<atom:entry%s>" % ns]
    if "id" in e:
        parts.append("<atom:id>%s</atom:id>" % escape(fill(e["id"])))
    for rel in ("edit", "self", "monitor", "distributionplan"):
        if rel in e:
            parts.append('<atom:link rel="%s" href=%s/>' % (rel, quoteattr(fill(e[rel]))))
    parts.append('<atom:content type="application/xml"><mam:availability>')
    if "asset" in e:
        parts.append("<mam:asset href=%s/>" % quoteattr(fill(e["asset"])))
    parts.extend(derivative_xml(d) for d in e.get("derivatives", []))
    parts.append("</mam:availability></atom:content></atom:entry>")
    return "".join(parts)


def bundle_xml(entries):
    return ('<atom:feed xmlns:atom="%s" xmlns:mam="%s" xmlns:media="%s" xmlns:bgfx="%s"><atom:id>urn:bundle</atom:id>'
            % (ATOM, MAM, MEDIA, BGFX) + "".join(entry_xml(e, False) for e in entries) + "</atom:feed>")


def service_document_xml(workspaces):
    parts = ['<service xmlns="%s" xmlns:atom="%s">' % (APP, ATOM)]
    for collections in workspaces:
        parts.append("<workspace><atom:title>workspace</atom:title>")
        for c in collections:
            href = " href=%s" % quoteattr(fill(c["href"])) if "href" in c else ""
            parts.append("<collection%s><atom:title>%s</atom:title>" % (href, escape(c.get("title", "collection"))))
            if "categories" in c:
                parts.append("<categories>")
                for category in c["categories"]:
                    parts.append("<atom:category scheme=%s term=%s/>"
                                 % (quoteattr(category.get("scheme", "")), quoteattr(category.get("term", ""))))
                parts.append("</categories>")
            parts.append("</collection>")
        parts.append("</workspace>")
    parts.append("</service>")
    return "".join(parts)


def plan_entry_xml(path, c):
    expires = escape(fill(c.get("expires", "")))
    form = c.get("form", "text")
    if form == "cdata":
        expires_xml = "<mam:expires><![CDATA[%s]]></mam:expires>" % fill(c.get("expires", ""))
    elif form == "twice":
        expires_xml = "<mam:expires>%s</mam:expires><mam:expires>later</mam:expires>" % expires
    elif form == "missing":
        expires_xml = ""
    else:
        expires_xml = "<mam:expires>%s</mam:expires>" % expires
    declaration = '<?xml version="1.0" encoding="UTF-8"?>\n' if c.get("declaration") else ""
    return (declaration +
            '<atom:entry xmlns:atom="%s" xmlns:core="%s"><atom:id>urn:plan:%s</atom:id><atom:title/>'
            '<atom:link rel="edit" href=%s/>'
            '<atom:content type="application/vnd.morvane.distributionplan+xml">'
            '<mam:distributionplan xmlns:app="%s" xmlns:mam="%s"><app:collection href=%s/>%s'
            '<mam:publishingpoint href="urn:pp:1"/></mam:distributionplan></atom:content></atom:entry>'
            % (ATOM, CORE, escape(path), quoteattr(base[0] + path), APP, MAM, quoteattr(fill(c.get("bundle", ""))),
               expires_xml))


def asset_entry_xml(a):
    parts = ['<atom:entry xmlns:atom="%s" xmlns:mam="%s" xmlns:media="%s">' % (ATOM, MAM, MEDIA)]
    parts.append("<atom:id>%s</atom:id>" % escape(fill(a.get("id", "urn:asset"))))
    parts.append("<atom:title>%s</atom:title>" % escape(a.get("title", "asset")))
    for link in a.get("links", []):
        parts.append('<atom:link rel=%s href=%s/>' % (quoteattr(link.get("rel", "")), quoteattr(fill(link.get("href", "")))))
    for category in a.get("categories", []):
        parts.append("<atom:category scheme=%s term=%s/>"
                     % (quoteattr(category.get("scheme", "")), quoteattr(category.get("term", ""))))
    if "rotation" in a:
        parts.append("<mam:rotation>%s</mam:rotation>" % escape(a["rotation"]))
    if "thumbnail" in a:
        parts.append("<media:thumbnail url=%s/>" % quoteattr(fill(a["thumbnail"])))
    if "media" in a:
        parts.append("<media:group>")
        for m in a["media"]:
            attributes = "".join(" %s=%s" % (name, quoteattr(str(m[key])))
                                 for key, name in (("url", "url"), ("type", "type"), ("width", "width"),
                                                   ("duration", "duration"), ("framerate", "framerate"),
                                                   ("default", "isDefault")) if key in m)
            parts.append("<media:content%s/>" % attributes)
        parts.append("</media:group>")
    parts.append("</atom:entry>")
    return "".join(parts)


def store_availability(path):
    """Renders availability entry `path` and its bundle (lock held)."""
    record = availability[path]
    body = entry_xml(record["entry"])
    documents[path] = (body, "application/atom+xml;type=entry")
    bundle = record["bundle"]
    entries = [r["entry"] for p, r in sorted(availability.items()) if r["bundle"] == bundle]
    documents[bundle] = (bundle_xml(entries), "application/atom+xml;type=feed")
    return body


def posted_asset_href(body):
    import xml.etree.ElementTree as ET
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return ""
    for link in root.iter("{%s}link" % ATOM):
        if link.get("rel") == "self":
            return link.get("href", "")
    for content in root.iter("{%s}content" % ATOM):
        if content.get("src"):
            return content.get("src")
    return ""


def posted_points(body):
    import xml.etree.ElementTree as ET
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return []
    return [p.get("href", "") for p in root.iter("{%s}publishingpoint" % MAM)]


def create_plan(collection, body):
    """A POST to a plan collection (lock held): the new entry's body."""
    counters["plan"] += 1
    n = counters["plan"]
    path = "%s/%d" % (collection, n)
    bundle = "/bundles/%d" % n
    expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 86400))
    plans[path] = {"bundle": bundle, "points": posted_points(body), "collection": collection}
    bundles[bundle] = path
    documents[path] = (plan_entry_xml(path, {"expires": expires, "bundle": base[0] + bundle}),
                       "application/atom+xml;type=entry")
    plan_entries.add(path)
    documents[bundle] = (bundle_xml([]), "application/atom+xml;type=feed")
    return documents[path][0]


def create_availability(bundle, body):
    """A POST to a bundle (lock held): the new availability entry's body
    and its monitor link."""
    counters["entry"] += 1
    k = counters["entry"]
    path = "/availability/%d" % k
    plan = plans[bundles[bundle]]
    settings = collections.get(plan["collection"], {})
    points = settings.get("points", {})
    derivatives = []
    for uri in plan["points"]:
        d = {"publishing_point": uri, "progress": 0, "total": 100, "state": "transferring"}
        if uri in points:
            d["publishing_point_id"] = points[uri]
        derivatives.append(d)
    e = {"id": "urn:availability:%d" % k, "edit": base[0] + path, "self": base[0] + path,
         "asset": posted_asset_href(body), "derivatives": derivatives}
    monitor = settings.get("monitor", "")
    if monitor:
        e["monitor"] = monitor.replace("{n}", str(k))
    availability[path] = {"entry": e, "bundle": bundle}
    return store_availability(path), e.get("monitor", "")


def delete_resource(path):
    """A DELETE (lock held): True when something went."""
    if path in plans:
        plan = plans.pop(path)
        plan_entries.discard(path)
        documents.pop(path, None)
        bundles.pop(plan["bundle"], None)
        documents.pop(plan["bundle"], None)
        for p in [p for p, r in availability.items() if r["bundle"] == plan["bundle"]]:
            availability.pop(p)
            documents.pop(p, None)
        return True
    if path in availability:
        record = availability.pop(path)
        documents.pop(path, None)
        if record["bundle"] in bundles:
            entries = [r["entry"] for p, r in sorted(availability.items()) if r["bundle"] == record["bundle"]]
            documents[record["bundle"]] = (bundle_xml(entries), "application/atom+xml;type=feed")
        return True
    return False


def publish(monitor, body):
    link = urlparse(monitor)
    destination = parse_qs(link.query).get("destination", [""])[0]
    key = (link.hostname, link.port, link.username or "", link.password or "")
    connection = stomp_connections.get(key)
    if connection is None or not connection.is_connected():
        connection = stomp.Connection([(link.hostname, link.port)])
        connection.connect(key[2], key[3], wait=True)
        stomp_connections[key] = connection
    connection.send(destination=destination, body=body, content_type="application/atom+xml;type=entry")


def run_command(c):
    cmd = c["cmd"]
    path = c.get("path", "")
    if cmd == "document":
        with lock:
            documents[path] = (fill(c["body"]), c.get("content_type", "application/atom+xml"))
            document_statuses[path] = int(c.get("status", 200))
    elif cmd == "publishing_point":
        ident = fill(c["id"])
        text = "<![CDATA[%s]]>" % ident if c.get("cdata") else escape(ident)
        body = '<entry xmlns="%s"><id>%s</id><title>publishing point</title></entry>' % (ATOM, text)
        with lock:
            documents[path] = (body, "application/atom+xml;type=entry")
    elif cmd == "entry":
        body = entry_xml(c["entry"])
        with lock:
            documents[path] = (body, "application/atom+xml;type=entry")
        monitor = fill(c["entry"].get("monitor", ""))
        if monitor.startswith("stomp://"):
            publish(monitor, body)
    elif cmd == "bundle":
        with lock:
            documents[path] = (bundle_xml(c["entries"]), "application/atom+xml;type=feed")
    elif cmd == "status":
        key = (path, c.get("method"))
        with lock:
            if int(c["status"]) == 0:
                statuses.pop(key, None)
            else:
                statuses[key] = (int(c["status"]), c.get("reason", "Failed"))
    elif cmd == "service_document":
        with lock:
            documents[path] = (service_document_xml(c.get("workspaces", [])), "application/atomsvc+xml")
    elif cmd == "plan_entry":
        with lock:
            documents[path] = (plan_entry_xml(path, c), "application/atom+xml;type=entry")
            plan_entries.add(path)
    elif cmd == "asset_entry":
        with lock:
            documents[path] = (asset_entry_xml(c.get("entry", {})), "application/atom+xml;type=entry")
    elif cmd == "delay":
        with lock:
            delays[path] = float(c["seconds"])
    elif cmd == "plan_collection":
        with lock:
            collections[path] = {"monitor": fill(c.get("monitor", "")),
                                 "points": {fill(k): fill(v) for k, v in c.get("points", {}).items()}}
    elif cmd == "progress":
        with lock:
            record = availability[path]
            for d in record["entry"]["derivatives"]:
                d["progress"] = c["progress"]
                if "state" in c:
                    d["state"] = c["state"]
            body = store_availability(path)
            monitor = record["entry"].get("monitor", "")
        if monitor:
            publish(monitor, body)
    elif cmd == "state":
        with lock:
            return {"ok": "state", "plans": sorted(plans), "entries": sorted(availability)}
    else:
        raise ValueError("unknown command " + cmd)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, content_type, reason=None):
        data = body.encode()
        self.send_response(code, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        path = urlparse(self.path).path
        with lock:
            in_flight[0] += 1
            count = in_flight[0]
            delay = delays.get(path, 0)
            status = statuses.get((path, self.command)) or statuses.get((path, None))
            if self.command == "PUT" and path in plan_entries and not status:
                documents[path] = (body, "application/atom+xml;type=entry")
            document = documents.get(path)
            created = None  # (status, body) of a POST or DELETE the collections take
            monitor = ""
            if not status and self.command == "POST" and path in collections:
                created = (201, create_plan(path, body))
            elif not status and self.command == "POST" and path in bundles:
                entry_body, monitor = create_availability(path, body)
                created = (201, entry_body)
            elif not status and self.command == "DELETE" and (path in plans or path in availability):
                delete_resource(path)
                created = (204, "")
            # Within the hold: a "state" answer that shows what this request
            # did comes after its record, never before it.
            emit({"method": self.command, "path": self.path, "headers": dict(self.headers.items()), "body": body,
                  "in_flight": count})
        answered = False
        try:
            if delay:
                time.sleep(delay)
            with lock:
                # Before the reply leaves: once the client has it, it may
                # send the next request at once.
                in_flight[0] -= 1
                answered = True
            if created:
                self.reply(created[0], created[1], "application/atom+xml;type=entry")
                if monitor:
                    publish(monitor, created[1])
            elif status:
                self.reply(status[0], "<error>%d</error>" % status[0], "application/xml", status[1])
            elif document is None:
                self.reply(404, "<error>no such document</error>", "application/xml", "Not Found")
            else:
                with lock:
                    code = document_statuses.get(path, 200)
                self.reply(code, document[0], document[1])
        finally:
            if not answered:
                with lock:
                    in_flight[0] -= 1

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def read_commands():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
            answer = run_command(command)
            emit(answer or {"ok": command["cmd"]})
        except Exception as e:  # reported, and the service goes on
            emit({"error": "%s: %s" % (type(e).__name__, e)})
    server.shutdown()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
base[0] = "http://127.0.0.1:%d" % server.server_address[1]
print("PORT %d" % server.server_address[1], flush=True)
threading.Thread(target=read_commands, daemon=True).start()
try:
    server.serve_forever()
finally:
    for connection in stomp_connections.values():
        try:
            connection.disconnect()
        except Exception:
            pass
