#!/usr/bin/python3
"""End-to-end tests of the HTTP interface: the real scheduler serves the
URL tree of its document on IPv4 and IPv6 loopback (port 0, read back from
`opened_port`)."""

import http.client
import os
import re
import signal
import socket
import subprocess
import sys
import time

import e2e_support as support
from e2e_support import *

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_support import EngineCase  # noqa: E402

TREE = '<config><webhall><root/><coffee id="coffee"/></webhall></config>'
AUTH = "Basic dXNlcjpzZWNyZXQ="


def request(host, port, method, path, headers=None):
    c = http.client.HTTPConnection(host, port, timeout=support.WAIT)
    try:
        c.request(method, path, headers=headers or {})
        r = c.getresponse()
        return r.status, dict(r.getheaders()), r.read()
    finally:
        c.close()


class WebhallTest(Case):
    def test_root_front_page_teapot_and_redacted_trace(self):
        self.write_doc(document(self.port, TREE))
        server = self.start(["-a", self.data, "-l", "80", self.doc])
        port = opened_port(server, "webhall")
        for host in ("127.0.0.1", "::1"):
            status, headers, body = request(host, port, "GET", "/", {"Accept": "application/atomsvc+xml"})
            self.assertEqual(status, 200, host)
            self.assertEqual(headers["Content-Type"], "application/atomsvc+xml")
            self.assertEqual(headers["Server"], "Tollary/22764")
            self.assertIn(b'<service xmlns="http://www.w3.org/2007/app"', body)
        status, headers, body = request("127.0.0.1", port, "GET", "/", {"Accept": "text/html"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html")
        self.assertIn(b"<title>Tollary</title>", body)
        self.assertTrue(body.rstrip().endswith(b"</html>"))
        status, _, body = request("127.0.0.1", port, "GET", "/coffee", {"Authorization": AUTH})
        self.assertEqual(status, 418)
        self.assertEqual(body, b"Short and stout\n")
        server.wait_for(r"Authorization: <redacted>")
        self.assertNotIn("dXNlcjpzZWNyZXQ=", server.stderr())


NGINX_CONF = """
master_process off;
daemon off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %(dir)s/body;
    proxy_temp_path %(dir)s/proxy;
    fastcgi_temp_path %(dir)s/fastcgi;
    uwsgi_temp_path %(dir)s/uwsgi;
    scgi_temp_path %(dir)s/scgi;
    server {
        listen 127.0.0.1:%(listen)d;
        location /app/ {
            proxy_pass http://127.0.0.1:%(upstream)d/;
            proxy_set_header Host $http_host;
            proxy_set_header X-Forwarded-Prefix '"/app"';
            proxy_set_header Forwarded 'proto=http;host="proxy.example:%(listen)d"';
        }
    }
}
"""


class ProxyTest(Case):
    """nginx-light in front of the server, started with its own config:
    the service document's links follow its forwarded fields."""

    def test_service_document_links_follow_the_proxy(self):
        from lxml import etree

        self.write_doc(document(self.port, TREE))
        server = self.start(["-a", self.data, "-l", "80", self.doc])
        port = opened_port(server, "webhall")
        nginx_dir = os.path.join(self.dir, "nginx")
        os.mkdir(nginx_dir)
        listen = support.free_port()
        conf = os.path.join(nginx_dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF % {"dir": nginx_dir, "listen": listen, "upstream": port})
        nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", nginx_dir, "-c", conf],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            connect(listen).close()
            status, headers, body = request("127.0.0.1", listen, "GET", "/app/",
                                            {"Accept": "application/atomsvc+xml"})
            self.assertEqual(status, 200, body)
            doc = etree.fromstring(body)
            hrefs = doc.xpath("//app:collection/@href", namespaces={"app": "http://www.w3.org/2007/app"})
            base = "http://proxy.example:%d/app/" % listen
            self.assertEqual(hrefs, [base + h for h in (
                "profiles", "directory/", "default-templates", "settings", "actions", "webapps",
                "element_schedules")])
            path = os.path.join(self.dir, "service.xml")
            with open(path, "wb") as f:
                f.write(body)
            subprocess.run(["xmllint", "--noout", path], check=True)
            status, _, body = request("127.0.0.1", listen, "GET", "/app/coffee")
            self.assertEqual((status, body), (418, b"Short and stout\n"))
        finally:
            nginx.terminate()
            nginx.wait(timeout=support.WAIT)


MORF = "http://www.morvane.com/schema/plexo/types"
MODEL = ('&lt;model xmlns="%s"&gt;&lt;schema&gt;&lt;fielddef name="title" mediatype="text/plain"&gt;'
         '&lt;value&gt;T&lt;/value&gt;&lt;/fielddef&gt;&lt;/schema&gt;&lt;/model&gt;' % MORF)
COLLECTIONS = (
    '<config><webhall><root/><element_collection id="element_collection"/>'
    '<hierarchy_collection id="hierarchy_collection"/><ec_directory id="directory"/></webhall></config>'
    '<entry name="leaves"><entry name="t1"><entry name="plexo"/></entry></entry>'
    '<entry name="news"><entry name="lt"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry>'
    '<entry name="model_xml">' + MODEL + '</entry></entry></entry>')


def curl(*args):
    """curl's status line, fields and body (-i), as text."""
    out = subprocess.run(["curl", "-s", "-i", "--path-as-is"] + list(args), check=True,
                         capture_output=True, timeout=support.WAIT).stdout.decode()
    head, _, body = out.partition("\r\n\r\n")
    fields = {}
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(": ")
        fields[name.lower()] = value
    return int(head.split(" ")[1]), fields, body


def payload(title):
    return ('<payload xmlns="%s" model="http://h/models/morf/news/lt"><field name="title"><value>%s</value>'
            '</field></payload>' % (MORF, title))


class CollectionsTest(Case):
    def test_a_playlist_made_filled_reordered_and_trimmed_over_http(self):
        from pennork_client import CAPABILITIES, Client
        self.write_doc(document(self.port, COLLECTIONS))
        server = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        port = opened_port(server, "webhall")
        control = opened_port(server, "twiglet")
        server.running()
        url = "http://127.0.0.1:%d" % port
        status, fields, body = curl("-X", "POST", "-H", "Content-Type: application/vnd.morvane.payload+xml;type=playlist",
                                    "-H", "Slug: Evening", "--data-binary", "x", url + "/directory/")
        self.assertEqual(status, 201, body)
        self.assertEqual(fields["location"], url + "/directory/ref")
        self.assertIn("<title>Evening</title>", body)
        status, _, feed = curl(url + "/directory/")
        self.assertEqual(status, 200)
        marker = url + "/element_collection"
        start = feed.index('href="' + marker) + len('href="' + marker)
        playlist = feed[start:feed.index('/"', start)]
        self.assertTrue(playlist.startswith("/storage/playlists/"), playlist)

        for title in ("one", "two", "three"):
            status, fields, body = curl("-X", "POST", "-H", "Content-Type: application/vnd.morvane.payload+xml",
                                        "--data-binary", payload(title), marker + playlist)
            self.assertEqual(status, 201, body)
        self.assertEqual(fields["location"], marker + playlist + "/elements/1002")
        patch = ('<reorder xmlns="http://www.morvane.com/schema/2018/atom-patch"><entries><url>%s</url></entries>'
                 '<destination><top/></destination></reorder>' % (marker + playlist + "/elements/1002"))
        status, _, body = curl("-X", "PATCH", "-H", "Content-Type: application/vnd.morvane.atom-reorder+xml",
                               "--data-binary", patch, url + "/hierarchy_collection" + playlist + "/")
        self.assertEqual(status, 204, body)
        status, _, _ = curl("-X", "DELETE", marker + playlist + "/elements/1000")
        self.assertEqual(status, 204)

        c = Client(self, control)
        try:
            self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            reply = c.reply("2 get %s/elements 1" % playlist)
            self.assertEqual(reply[:2], ["2", "ok"])
            names = [part.split('"')[0] for part in reply[2].split('name="')[1:]]
            self.assertEqual(names, ["1002", "1001"], reply[2])
        finally:
            c.close()

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "default.xml")


class ExampleTableTest(Case):
    """The URL table of examples/default.xml in the real server."""

    def test_every_row_is_mounted_actions_run_and_files_come_back(self):
        import xml.etree.ElementTree as ET
        with open(EXAMPLE) as f:
            text = f.read()
        text = text.replace(">8596<", ">%d<" % self.port)
        text = text.replace("<scheduler>", "<scheduler>" + EPHEMERAL_LISTENERS, 1)
        # An image whose text breaks after the first group.
        text = text.replace("<storage>", "<storage><images><entry name=\"bad\">TWFu\nTWFu</entry>"
                                         "<entry name=\"good\">TWFu</entry></images>", 1)
        self.write_doc(text)
        server = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        port = opened_port(server, "webhall")
        server.running()
        url = "http://127.0.0.1:%d" % port

        rows = ET.parse(EXAMPLE).getroot().find("config").find("webhall")
        self.assertGreaterEqual(len(rows), 16)
        for row in rows:
            path = "/" + row.get("id", "")
            status, _, body = request("127.0.0.1", port, "GET", path)
            self.assertFalse(status == 404 and body.startswith(b"Resource not found: '"), (path, status, body))
        # HEAD is GET without the body, on every mount and on an entry below
        # one whose resource filters its output (the image of /logic/init,
        # which holds no base-64 text: its GET is 500).
        for path in ["/" + row.get("id", "") for row in rows] + ["/inline_image/logic/init",
                                                                 "/inline_image/storage/images/good"]:
            status, _, _ = request("127.0.0.1", port, "GET", path)
            head_status, _, head_body = request("127.0.0.1", port, "HEAD", path)
            self.assertEqual((head_status, head_body), (status, b""), path)

        status, _, body = curl("-X", "POST", "--data-binary", "", url + "/actions/hello")
        self.assertEqual(status, 204, body)
        server.wait_for(r'evnt /state/hello\S* = "Hello from an action\."')
        # The example's element rotation, started by its action, plays its three elements.
        status, _, body = curl("-X", "POST", "--data-binary", "", url + "/actions/start_rotation")
        self.assertEqual(status, 204, body)
        server.wait_for(r'evnt /state/rotation/c\S* = "shown"')
        # Its carousel, paused until its action starts it, plays its second entry.
        status, _, body = curl("-X", "POST", "--data-binary", "", url + "/actions/start_carousel")
        self.assertEqual(status, 204, body)
        server.wait_for(r'evnt /state/carousel/two\S* = "shown"')
        status, _, body = curl("-X", "POST", "--data-binary", "", url + "/actions/missing")
        self.assertEqual((status, body), (404, "Action not found."))

        www = os.path.join(os.path.dirname(support.SCHEDULER), "www", "header.inc.html")
        status, headers, body = request("127.0.0.1", port, "GET", "/www/header.inc.html")
        self.assertEqual(status, 200)
        self.assertEqual(body, read_bytes(www))
        self.assertEqual(headers["Cache-Control"], "max-age=60")
        status, headers, body = request("127.0.0.1", port, "GET", "/www/")
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["Content-Type"], "application/xhtml+xml")
        self.assertIn(b"Contents of /", body)
        self.assertIn(b"<a href=\"header.inc.html\">header.inc.html</a>", body)

        status, headers, body = request("127.0.0.1", port, "GET", "/inline_image/storage/images/good")
        self.assertEqual((status, headers["Content-Type"], body), (200, "image/jpeg", b"Man"))
        status, headers, body = request("127.0.0.1", port, "GET", "/inline_image/storage/images/bad")
        self.assertEqual(status, 500)
        self.assertTrue(body.startswith(b"Exception caught: Not valid base 64 data: "), body)
        self.assertNotIn(b"Man", body)


PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
PREVIEW = (
    '<config><webhall><root/><element_collection id="element_collection"/><settings id="settings"/>'
    '<template_collection id="template_collection"/></webhall>'
    '<preview_server><host></host></preview_server></config>'
    '<entry name="leaves"><entry name="t1"><entry name="plexo"/></entry></entry>'
    '<entry name="news"><entry name="lt"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry>'
    '<entry name="model_xml">' + MODEL + '</entry></entry></entry>'
    '<storage><playlists><playlist name="p"><elements/></playlist></playlists>'
    '<shows><entry name="s"><elements/><mastertemplates/></entry></shows></storage>')


def start_peer(name):
    """A stand-in server of tests/peers and its port."""
    peer = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, name)], stdout=subprocess.PIPE)
    line = peer.stdout.readline().decode().split()
    return peer, int(line[1])


class PreviewTest(Case):
    def test_thumbnails_follow_the_preview_settings_and_templates_are_imported(self):
        stub, stub_port = start_peer("preview_server.py")
        store, store_port = start_peer("asset_store.py")
        try:
            self.write_doc(document(self.port, PREVIEW))
            server = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
            port = opened_port(server, "webhall")
            server.running()
            url = "http://127.0.0.1:%d" % port
            stub_url = "http://127.0.0.1:%d/service" % stub_port
            settings = ('<payload xmlns="%s" model="m"><field name="preview-server"><field name="host">'
                        '<value>%s</value></field></field></payload>' % (MORF, stub_url))
            status, _, body = curl("-X", "PUT", "-H", "Content-Type: application/vnd.morvane.payload+xml",
                                   "--data-binary", settings, url + "/settings/preview-server")
            self.assertEqual(status, 200, body)
            collection = url + "/element_collection/storage/playlists/p"
            status, _, body = curl("-X", "POST", "-H", "Content-Type: application/vnd.morvane.payload+xml",
                                   "--data-binary", payload("one"), collection)
            self.assertEqual(status, 201, body)
            status, _, feed = curl(collection)
            self.assertEqual(status, 200)
            self.assertIn("http://127.0.0.1:%d/snap?r=" % stub_port, feed)

            model = "http://127.0.0.1:%d/models/scene" % store_port
            entry = ('<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:uuid:5678</id><title>s</title>'
                     '<link rel="controlmodel" type="application/vnd.morvane.model+xml" href="%s"/></entry>' % model)
            templates = url + "/template_collection/storage/shows/s/"
            status, fields, body = curl("-X", "POST", "-H", "Content-Type: application/atom+xml;type=entry",
                                        "-H", "Authorization: " + AUTH, "--data-binary", entry, templates)
            self.assertEqual(status, 201, body)
            status, _, feed = curl(templates)
            self.assertEqual(status, 200)
            self.assertIn("mastertemplates/5678", feed)
        finally:
            for peer in (stub, store):
                peer.terminate()
                peer.wait(timeout=support.WAIT)
                peer.stdout.close()


ACTIVATION = (
    '<config><webhall><element_collection id="element_collection"/><element_resource id="element"/>'
    '<activation id="activation"/></webhall><profiles><profile name="A"/></profiles></config>'
    '<entry name="leaves"><entry name="t1"><entry name="plexo"/></entry></entry>'
    '<entry name="news"><entry name="lt"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry>'
    '<entry name="model_xml">' + MODEL + '</entry></entry></entry>'
    '<state/><storage><playlists><playlist name="p"><elements/></playlist></playlists></storage>')

ACTIVATE_LOGIC = ('<logic><entry name="init"/><playlist><set name="activate"><path>/state/activated</path>'
                  '<value><var>playlist</var>|<var>profile</var></value></set></playlist></logic>')


class ElementUpdatesTest(Case):
    def test_activation_runs_the_logic_and_a_payload_put_is_seen_as_events(self):
        from pennork_client import Client
        self.write_doc(document(self.port, ACTIVATION).replace('<logic><entry name="init"/></logic>', ACTIVATE_LOGIC))
        server = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        port = opened_port(server, "webhall")
        control = opened_port(server, "twiglet")
        server.running()
        url = "http://127.0.0.1:%d" % port
        activation = ('<playlistactivation xmlns:plexo="http://www.morvane.com/schema/plexo/atom">'
                      '<plexo:active_on_profile>%s/profiles/A</plexo:active_on_profile></playlistactivation>' % url)
        status, _, body = curl("-X", "PUT", "-H", "Content-Type: application/vnd.morvane.playlistactivation+xml",
                               "--data-binary", activation, url + "/activation/storage/playlists/p")
        self.assertEqual(status, 202, body)
        self.assertEqual(body, "Scheduled activation of playlist /storage/playlists/p on profile %s/profiles/A" % url)

        status, _, body = curl("-X", "POST", "-H", "Content-Type: application/vnd.morvane.payload+xml",
                               "--data-binary", payload("one"), url + "/element_collection/storage/playlists/p")
        self.assertEqual(status, 201, body)

        c = Client(self, control)
        try:
            c.reply("1 protocol pennork")
            deadline = time.monotonic() + support.WAIT
            while True:
                reply = c.reply("2 get /state/activated 1")
                if "/storage/playlists/p|/config/profiles/A" in " ".join(reply) or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertIn("/storage/playlists/p|/config/profiles/A", " ".join(reply))
            # Follow the element, then change it over HTTP.
            c.ask("3 get /storage/playlists/p/elements/1000 3")
            status, _, body = curl("-X", "PUT", "-H", "Content-Type: application/vnd.morvane.payload+xml",
                                   "--data-binary", payload("changed"), url + "/element/storage/playlists/p/elements/1000")
            self.assertEqual(status, 200, body)
            events = c.until(lambda m: m[0] == "*" and "changed" in " ".join(m))
            self.assertTrue(events)
        finally:
            c.close()


PROFILES = (
    '<config><webhall><root/><element_collection id="element_collection"/><profile_collection id="profiles"/>'
    '</webhall><profiles><entry name="studio1"/></profiles></config>'
    '<storage><playlists><playlist name="p"><elements>'
    '<set name="7"><path>/state/taken</path><value><var>command</var>|<var>profile</var></value></set>'
    '</elements></playlist></playlists></storage>')
# Joins the document's own /logic.
PLAYLIST_LOGIC = (
    '<playlist>'
    '<set name="initialize"><path>/state/initialized</path>'
    '<value><var>playlist</var>|<var>profile</var>|<var>__protocol_transport_label__</var></value></set>'
    '<set name="activate"><path>/state/activated</path><value><var>playlist</var></value></set>'
    '</playlist>')


class ProfilesTest(Case):
    def test_curl_initializes_a_playlist_and_takes_an_element(self):
        from pennork_client import CAPABILITIES, Client
        self.write_doc(document(self.port, PROFILES).replace('<entry name="init"/>',
                                                             '<entry name="init"/>' + PLAYLIST_LOGIC))
        server = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        port = opened_port(server, "webhall")
        control = opened_port(server, "twiglet")
        server.running()
        url = "http://127.0.0.1:%d" % port
        playlist = url + "/element_collection/storage/playlists/p"
        status, fields, body = curl("-X", "POST", "-H", "Content-Type: text/plain", "--data-binary", playlist,
                                    url + "/profiles/studio1/initialize")
        self.assertEqual((status, body), (200, "Scheduled initialization and activation of /storage/playlists/p."))
        self.assertEqual(fields["content-type"], "text/plain")
        status, _, body = curl("-X", "POST", "-H", "Content-Type: text/plain", "--data-binary",
                               playlist + "/elements/7", url + "/profiles/studio1/take")
        self.assertEqual((status, body), (200, "Scheduled take on /storage/playlists/p/elements/7.\r\n"))

        c = Client(self, control)
        try:
            self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            expected = {
                "initialized": "/storage/playlists/p|/config/profiles/studio1|HTTP",
                "activated": "/storage/playlists/p",
                "taken": "take|/config/profiles/studio1",
            }
            for n, (name, value) in enumerate(sorted(expected.items()), start=2):
                reply = []
                for _ in range(100):  # the items run on the engine's next passes
                    reply = c.reply("%d get /state/%s 1" % (n, name))
                    if len(reply) > 2 and value in reply[2]:
                        break
                    time.sleep(0.05)
                self.assertEqual(reply[:2], [str(n), "ok"], reply)
                self.assertIn(value, reply[2])
        finally:
            c.close()


SCHEDULES = (
    '<config><webhall><root/><element_collection id="element_collection"/><profile_collection id="profiles"/>'
    '<element_schedules id="element_schedules"/></webhall>'
    '<profiles><entry name="studio1"><execution_groups><entry name="A"><entry name="o1"><plexo>gfx</plexo></entry>'
    '</entry></execution_groups></entry></profiles></config>'
    '<storage><playlists><playlist name="p"><elements>'
    '<set name="7" channel="A"><path>/state/taken</path><value><var>command</var>|<var>profile</var></value></set>'
    '<set name="8" channel="A"><path>/state/cancelled</path><value><var>command</var></value></set>'
    '</elements></playlist></playlists></storage>')
# The renderer's timecode answer comes back through this logic.
RETURN_LOGIC = ('<entry name="plexo"><entry name="return_response"><return phase="run"><var>response</var></return>'
                '</entry></entry>')
SCHEDULE_TYPE = "application/vnd.morvane.element-schedule+xml"


def timecode(seconds):
    """hh:mm:ss:ff at 25 frames a second of a time of day in seconds."""
    frames = int(round(seconds * 25)) % (86400 * 25)
    return "%02d:%02d:%02d:%02d" % (frames // 90000, frames // 1500 % 60, frames // 25 % 60, frames % 25)


def utc_seconds_of_day():
    return time.time() % 86400


class ScheduleTest(EngineCase):
    """Takes at a renderer timecode over HTTP, the renderer on the fake
    render engine one hour ahead of UTC."""

    def test_curl_schedules_lists_cancels_and_the_scheduled_take_runs(self):
        from pennork_client import CAPABILITIES, Client

        self.launch(
            [{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"}, {"exact": "TC*TC_INFO GET", "answer": ""}],
            lambda port: ('<handler type="plexo" name="gfx" method="scene_AB_mode"><entry name="host">127.0.0.1'
                          '</entry><entry name="port">%d</entry><timecode_index>1</timecode_index>'
                          '<frame_accurate_prepare_time>2</frame_accurate_prepare_time></handler>' % port),
            SCHEDULES, RETURN_LOGIC)
        server = self.scheduler
        url = "http://127.0.0.1:%d" % opened_port(server, "webhall")
        playlist = "/element_collection/storage/playlists/p/elements/"

        # The answer is written just before it is asked for, so the offset
        # the server measures is an hour to within the round trip.
        self.set_rules([{"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
                          {"exact": "TC*TC_INFO GET", "answer": ""},
                          {"exact": "TC*TC GET 1", "answer": "OK TC=" + timecode(utc_seconds_of_day() + 3600)}])

        def take_at(element, seconds_ahead):
            tc = timecode(utc_seconds_of_day() + 3600 + seconds_ahead)
            document = ('<es:element-schedule xmlns:es="http://www.morvane.com/schema/element-schedule">'
                        '<es:element src="%s%s"/><es:timecode num="25" den="1">%s</es:timecode>'
                        '</es:element-schedule>' % (playlist, element, tc))
            status, fields, body = curl("-X", "POST", "-H", "Content-Type: " + SCHEDULE_TYPE, "--data-binary",
                                        document, url + "/profiles/studio1/take")
            self.assertEqual((status, body),
                             (200, 'Scheduled take on /storage/playlists/p/elements/%s at "%s".\r\n' % (element, tc)))
            location = fields["location"]
            self.assertTrue(location.startswith(url + "/element_schedules/studio1/"), location)
            self.assertTrue(location.endswith("/resource"), location)
            return location, location[len(url + "/element_schedules/studio1/"):-len("/resource")]

        def listed():
            status, _, body = curl(url + "/element_schedules/")
            self.assertEqual(status, 200, body)
            return re.findall(r">studio1:([0-9a-f-]{36})<", body)

        # Ten seconds ahead: listed, served, cancelled before the
        # pre-schedule time (5 s), and it never runs.
        cancelled, cancelled_id = take_at("8", 10)
        cancelled_at = time.monotonic() + 10
        server.wait_for(r"Known the playout clock offset\. Scheduling /storage/playlists/p/elements/8, at ")
        self.assertIn("TC*TC GET 1", self.commands())
        self.assertEqual(listed(), [cancelled_id])
        status, fields, body = curl(cancelled)
        self.assertEqual(status, 200, body)
        self.assertEqual(fields["content-type"], SCHEDULE_TYPE)
        self.assertIn('src="%s8"' % playlist, body)
        self.assertIn(url + "/profiles/studio1/take", body)
        status, _, body = curl("-X", "DELETE", cancelled)
        self.assertEqual(status, 204, body)
        self.assertEqual(listed(), [])
        status, _, body = curl(cancelled)
        self.assertEqual(status, 404, body)

        # Three seconds ahead: taken then, with the stored offset.
        posted = time.monotonic()
        take_at("7", 3)
        c = Client(self, self.control)
        try:
            self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            reply = []
            for n in range(2, 400):
                reply = c.reply("%d get /state/taken 1" % n)
                if len(reply) > 2 and "take|/config/profiles/studio1" in reply[2]:
                    break
                time.sleep(0.05)
            self.assertIn("take|/config/profiles/studio1", reply[2] if len(reply) > 2 else reply)
            self.assertGreater(time.monotonic() - posted, 2.0)
            self.assertEqual(self.commands().count("TC*TC GET 1"), 1)
            while time.monotonic() < cancelled_at + 1:
                time.sleep(0.1)
            reply = c.reply("%d get /state/cancelled 1" % (n + 1))
            self.assertNotIn("take", " ".join(reply[2:]), reply)
        finally:
            c.close()


LOOPS = (
    '<config><webhall><element_collection id="element_collection"/><element_resource id="element"/>'
    '<hierarchy_collection id="hierarchy_collection"/></webhall></config>'
    '<entry name="leaves"><entry name="t1"><entry name="plexo"/></entry></entry>'
    '<entry name="news"><entry name="lt"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry>'
    '<entry name="model_xml">' + MODEL + '</entry></entry></entry>'
    '<storage><playlists><playlist name="p"><elements>%s</elements></playlist></playlists></storage>')
PLAYLIST = "/storage/playlists/p"
ELEMENTS = PLAYLIST + "/elements"
ATOM_ENTRY = "application/atom+xml;type=entry"


def graphic(name, title):
    return ('<entry name="%s" atomid="urn:%s"><entry name="master_template">/news/lt</entry>'
            '<entry name="data"><entry name="title">%s</entry></entry></entry>' % (name, name, title))


def ref(name, target):
    return '<ref name="%s" atomid="urn:%s">%s</ref>' % (name, name, target)


def group(tag, name, members, presentation="composite"):
    return '<%s name="%s" instance="rel" presentation="%s" atomid="urn:%s">%s</%s>' % (
        tag, name, presentation, name, members, tag)


def start_with_elements(case, elements):
    """The scheduler of `case` on LOOPS with `elements` in the playlist
    (composites made by the relative handler), tree changes logged. A
    request may take 10 minutes: the long answers of these documents take
    minutes in a build under a thread sanitizer."""
    text = document(case.port, LOOPS % elements).replace(
        "<scheduler>", '<scheduler><handler type="relative" name="rel"/>', 1)
    webhall = '<handler type="webhall" name="webhall"><port>0</port>'
    assert webhall in text
    case.write_doc(text.replace(webhall, webhall + "<socket_timeout_seconds>600</socket_timeout_seconds>", 1))
    return case.start(["--no-persist", "-a", case.data, "-l", "80", case.doc])


def http_ask(port, method, path, body=None, headers=None, timeout=support.WAIT):
    """The status and body (bytes) of one request on a connection of its own."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


class ReferenceLoopsTest(Case):
    """Composites and videowalls given a reference back to themselves over
    the control port, a loop of two references and chains of references,
    asked for over HTTP in every form: the server answers each (a member
    that leads back left out with one log line for the answer, a loop of
    references the 500 with its loop), a chain is the entry of what it ends
    at, and the server goes on to its end."""

    def test_references_back_into_what_is_written_are_left_out_and_chains_resolve(self):
        from twiglet_e2e import TwigletClient
        chain = "".join(ref("c%d" % i, "%s/%s" % (ELEMENTS, "c%d" % (i + 1) if i < 999 else "g"))
                        for i in range(1000))
        elements = (graphic("g", "the graphic") + group("element", "x", graphic("xa", "in x")) +
                    group("element", "w", graphic("wa", "in w"), "videowall") +
                    group("element", "n", group("element", "ny", graphic("nya", "in ny"))) +
                    ref("a", ELEMENTS + "/b") + ref("b", ELEMENTS + "/g") +
                    ref("l1", ELEMENTS + "/l2") + ref("l2", ELEMENTS + "/l1") + chain)
        server = start_with_elements(self, elements)
        port = opened_port(server, "webhall")
        control = opened_port(server, "twiglet")
        server.running()

        # The loops, made as a control client makes them: a new reference
        # moved in as the last member.
        c = TwigletClient(self, control)
        try:
            self.assertEqual(c.ask(["1", "protocol", "twiglet", "noevents"])[1][:3], ["1", "protocol", "twiglet"])
            for n, (name, parent, target) in enumerate([("m3", "x", "x"), ("wself", "w", "w"), ("back", "n/ny", "n")]):
                xml = '<ref name="%s" atomid="urn:%s">%s/%s</ref>' % (name, name, ELEMENTS, target)
                _, made = c.ask(["%da" % n, "newref", "xml", xml])
                self.assertEqual(made[1:3], ["ok", "ref"], made)
                _, moved = c.ask(["%db" % n, "move", "$_", "%s/%s" % (ELEMENTS, parent), "after", "#"])
                self.assertEqual(moved, ["%db" % n, "ok"])
        finally:
            c.close()

        def lines():
            return server.stderr().count("Left out of the answer: ")

        def ask(method, path, body=None, headers=None):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=support.WAIT)
            try:
                connection.request(method, path, body=body, headers=headers or {})
                answer = connection.getresponse()
                return answer.status, answer.read().decode()
            finally:
                connection.close()

        collection = "/element_collection" + PLAYLIST
        # Every answer that leaves members out tells of it once.
        for n, (method, path, listed, left_out) in enumerate([
            ("GET", collection, ["urn:x", "urn:xa", "urn:w", "urn:wa", "urn:n", "urn:nya", "urn:g"],
             ["urn:m3", "urn:wself", "urn:back", "urn:l1", "urn:l2"]),
            ("GET", "/hierarchy_collection" + PLAYLIST + "/", ["urn:x", "urn:xa"], ["urn:m3", "urn:l1"]),
            ("GET", collection + "/elements/x", ["urn:x", "urn:xa"], ["urn:m3"]),
            ("GET", collection + "/elements/x/", ["urn:xa"], ["urn:m3"]),
            ("GET", "/element" + ELEMENTS + "/x", ["urn:xa"], ["urn:m3"]),
            ("GET", collection + "/elements/w", ["urn:w", "urn:wa"], ["urn:wself"]),
            ("GET", collection + "/elements/n", ["urn:n", "urn:ny", "urn:nya"], ["urn:back"]),
            ("PUT", collection + "/elements/x", ["urn:x", "urn:xa"], ["urn:m3"]),
        ]):
            before = lines()
            body = None
            if method == "PUT":
                body = ('<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:x</id><title>x</title>'
                        '<updated>2026-01-01T00:00:00Z</updated><summary>changed</summary></entry>')
            status, text = ask(method, path, body, {"Content-Type": ATOM_ENTRY} if body else None)
            self.assertEqual(status, 200, (method, path, text[:2000]))
            for id in listed:
                self.assertIn("<id>%s</id>" % id, text, (path, id))
            for id in left_out:
                self.assertNotIn("<id>%s</id>" % id, text, (path, id))
            # The log is written in order, not at once: once the trace of a
            # later request is there, so is every line of this one.
            marker = "%s/elements/g?after=%d" % (collection, n)
            self.assertEqual(ask("GET", marker)[0], 200)
            server.wait_for(re.escape("GET %s HTTP/1.1" % marker))
            self.assertEqual(lines(), before + 1, (method, path, server.stderr()[-3000:]))
        self.assertIn("Left out of the answer: %s/x/m3 leads back to %s/x, whose members are being written."
                      % (ELEMENTS, ELEMENTS), server.stderr())

        # A chain of references is the entry of what it ends at; a loop of
        # them is the error, with the loop.
        for name in ("a", "c0"):
            status, text = ask("GET", collection + "/elements/" + name)
            self.assertEqual(status, 200, (name, text[:2000]))
            self.assertIn("<id>urn:%s</id>" % name, text)
            self.assertIn("<value>the graphic</value>", text)
        status, text = ask("GET", collection + "/elements/l1")
        self.assertEqual((status, text), (500, "The references from %s/l1 lead round a loop: %s/l2 refers back to "
                                               "%s/l1." % (ELEMENTS, ELEMENTS, ELEMENTS)))
        self.assertEqual(ask("GET", "/element" + ELEMENTS + "/l1")[0], 500)
        self.assertIsNone(server.process.poll(), "the server went on")


class RefCollectionChainTest(Case):
    """A directory entry that reaches its playlist through a chain of
    references: each ref collection stands on the next (every other
    reference holds the path of the next). A short chain gives the
    playlist's collection type; a long one is a missing collection with one
    line, and the server goes on."""

    def test_a_long_chain_of_references_to_a_collection_is_answered(self):
        def chain(prefix, links):
            return "".join('<ref name="%s%d">%s</ref>' % (prefix, k, "/%s%d" % (prefix, k + 1) if k + 1 < links
                                                                   else PLAYLIST) for k in range(links))
        tree = ('<config><webhall><ec_directory id="directory"/></webhall></config>'
                '<storage><playlists><playlist name="p"><elements/></playlist></playlists></storage>'
                '<entry name="directory"><ref name="short">/s0</ref><ref name="long">/l0</ref></entry>' +
                chain("s", 4) + chain("l", 20000))
        self.write_doc(document(self.port, tree))
        server = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        port = opened_port(server, "webhall")
        server.running()
        url = "http://127.0.0.1:%d/directory/" % port
        for _ in range(2):
            status, _, body = curl(url)
            self.assertEqual(status, 200, body[:2000])
            entries = body.split("<entry")[1:]
            self.assertEqual(len(entries), 2, body[:2000])
            short, long = sorted(entries, key=lambda e: "/directory/short" not in e)
            self.assertIn("/directory/short", short)
            self.assertIn('label="Playlist Collection"', short)
            self.assertIn('<category term="" ', long)
        self.assertEqual(server.stderr().count("lies behind more than 64 ref collections."), 2)
        self.assertIsNone(server.process.poll(), "the server went on")


class WellFormedXmlTest(Case):
    """XML in and out of the HTTP door stays well-formed: a title set to
    bytes that are not UTF-8 over the control port leaves every answer
    readable by Expat (the bytes as U+FFFD), and an Atom entry PUT that is
    not well-formed is refused (400) with nothing changed."""

    def test_bad_bytes_from_the_control_port_and_broken_entries(self):
        import xml.etree.ElementTree as ET
        from pennork_client import CAPABILITIES, Client
        elements = graphic("g", "plain") + ref("r", ELEMENTS + "/g") + group("element", "x", graphic("xa", "in x"))
        server = start_with_elements(self, elements)
        port = opened_port(server, "webhall")
        control = opened_port(server, "twiglet")
        server.running()

        def ask(method, path, body=None, headers=None):
            return http_ask(port, method, path, body, headers)

        c = Client(self, control)
        try:
            self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            for n, name in enumerate(("g", "xa")):
                c.sock.sendall(b"%d set text %s/%s/data/title {3}\xff\xfeA\r\n" % (
                    n + 2, ELEMENTS.encode(), b"x/xa" if name == "xa" else name.encode()))
                self.assertEqual(c.until(lambda m: m[0] == str(n + 2) and m[1:] != ["begin"])[-1], [str(n + 2), "ok"])
        finally:
            c.close()

        collection = "/element_collection" + PLAYLIST
        replaced = "\ufffd\ufffdA"
        for path in (collection, collection + "/elements/g", collection + "/elements/r",
                     collection + "/elements/x", collection + "/elements/x/", "/element" + ELEMENTS + "/g",
                     "/element" + ELEMENTS + "/r", "/element" + ELEMENTS + "/x"):
            status, body = ask("GET", path)
            self.assertEqual(status, 200, (path, body[:2000]))
            try:
                root = ET.fromstring(body)
            except ET.ParseError as e:
                self.fail("%s: %s in %r" % (path, e, body[:2000]))
            self.assertIn(replaced, "".join(root.itertext()), path)

        entry = collection + "/elements/g"
        before = ask("GET", entry)
        start = "<entry xmlns='http://www.w3.org/2005/Atom'><title>t</title>"
        for body in (start, start.replace("</title>", "</titel>") + "</entry>"):
            for path in (entry, collection + "/elements/r", collection + "/elements/x"):
                status, text = ask("PUT", path, body, {"Content-Type": ATOM_ENTRY})
                self.assertEqual(status, 400, (path, body, text[:2000]))
        self.assertEqual(ask("GET", entry), before)
        self.assertIsNone(server.process.poll(), "the server went on")


def ask_text(port, path):
    """A GET of `path` as http_ask, the body as text; long answers in a
    sanitized build may take minutes."""
    status, body = http_ask(port, "GET", path, timeout=support.WAIT * 4)
    return status, body.decode("utf-8", "replace")


class DoublingComposites(Case):
    """Composites c0...c17 each holding two references to the next: a tree
    of a few dozen nodes that stands for an answer of 2^18 entries. Each
    door ends it at the bound on member entries with the 500 and its one
    log line, and the server answers the next request. The doors in two
    cases: a couple of hundred thousand entries each are slow in a
    sanitized build."""

    def doors_end_at_the_bound(self, paths):
        levels = 18
        elements = graphic("g", "the graphic")
        for i in range(levels):
            nxt = "%s/c%d" % (ELEMENTS, i + 1)
            elements += group("element", "c%d" % i, ref("c%da" % i, nxt) + ref("c%db" % i, nxt))
        elements += group("element", "c%d" % levels, graphic("leaf", "the leaf"))
        server = start_with_elements(self, elements)
        port = opened_port(server, "webhall")
        server.running()
        error = "The answer would write more than 200000 member entries inside member feeds."
        collection = "/element_collection" + PLAYLIST
        for n, path in enumerate(paths):
            status, text = ask_text(port, path)
            self.assertEqual((status, text), (500, error), path)
            marker = "%s/elements/g?after=%d" % (collection, n)
            self.assertEqual(ask_text(port, marker)[0], 200)
            server.wait_for(re.escape("GET %s HTTP/1.1" % marker))
            self.assertEqual(server.stderr().count("answered 500: " + error), n + 1, path)


class AnswerBoundsTest(DoublingComposites):
    def test_the_entry_its_content_and_element_resource_end_at_the_bound(self):
        collection = "/element_collection" + PLAYLIST
        self.doors_end_at_the_bound((collection + "/elements/c0", collection + "/elements/c0/",
                                     "/element" + ELEMENTS + "/c0"))


class AnswerBoundsFeedsTest(DoublingComposites):
    def test_the_playlists_feeds_end_at_the_bound(self):
        self.doors_end_at_the_bound(("/hierarchy_collection" + PLAYLIST + "/", "/element_collection" + PLAYLIST))


class LargeDocumentsTest(Case):
    """Honest large documents pass every door whole: a composite nested
    three deep holding 10,000 or 100,000 references to one graphic, as its
    entry, its content, its element resource, the playlist's group feed
    and its element feed."""

    def pass_every_door(self, count):
        inner = "".join(ref("r%d" % i, ELEMENTS + "/g") for i in range(count))
        elements = graphic("g", "the graphic") + group(
            "element", "o", group("element", "m", group("element", "n", inner)))
        server = start_with_elements(self, elements)
        port = opened_port(server, "webhall")
        server.running()
        collection = "/element_collection" + PLAYLIST
        feeds = ("/hierarchy_collection" + PLAYLIST + "/", collection)
        for path in (collection + "/elements/o", collection + "/elements/o/", "/element" + ELEMENTS + "/o") + feeds:
            status, text = ask_text(port, path)
            self.assertEqual(status, 200, (count, path, text[:2000]))
            for i in (0, count // 2, count - 1):
                self.assertIn("<id>urn:r%d</id>" % i, text, (count, path))
            # The playlist's feeds hold the graphic's own entry too.
            self.assertEqual(text.count("<value>the graphic</value>"), count + (path in feeds), (count, path))
        self.assertNotIn("answered 500", server.stderr())

    def test_ten_thousand_references(self):
        self.pass_every_door(10000)

    def test_a_hundred_thousand_references(self):
        self.pass_every_door(100000)


class ReferenceChainFeedsTest(Case):
    """A chain of 10,000 references r0...r9999, each naming the next, the
    last the graphic: the playlist's feed holds every link's entry, each
    the graphic's, and so do a composite's entry, content and element
    resource for the same chain among its members; the entry of the
    chain's head is the graphic's."""

    def test_a_long_chain_of_references_in_the_feeds(self):
        import xml.etree.ElementTree as ET
        count = 10000

        def chain(within):
            return "".join(ref("r%d" % i, "%s/r%d" % (within, i + 1) if i + 1 < count else ELEMENTS + "/g")
                           for i in range(count))
        elements = (graphic("g", "the graphic") + chain(ELEMENTS) +
                    group("element", "o", chain(ELEMENTS + "/o").replace('atomid="urn:r', 'atomid="urn:or')))
        server = start_with_elements(self, elements)
        port = opened_port(server, "webhall")
        server.running()
        collection = "/element_collection" + PLAYLIST
        for path, prefix, graphics in ((collection, "r", 2 * count + 1), (collection + "/elements/o", "or", count),
                                       (collection + "/elements/o/", "or", count),
                                       ("/element" + ELEMENTS + "/o", "or", count)):
            status, text = ask_text(port, path)
            self.assertEqual(status, 200, (path, text[:2000]))
            try:
                ET.fromstring(text)
            except ET.ParseError as e:
                self.fail("%s: %s" % (path, e))
            ids = set(re.findall(r"<id>urn:([a-z0-9]+)</id>", text))
            missing = ["%s%d" % (prefix, i) for i in range(count) if "%s%d" % (prefix, i) not in ids]
            self.assertEqual(missing, [], path)
            self.assertEqual(text.count("<value>the graphic</value>"), graphics, path)
        status, text = ask_text(port, collection + "/elements/r0")
        self.assertEqual(status, 200, text[:2000])
        self.assertIn("<id>urn:r0</id>", text)
        self.assertIn("<value>the graphic</value>", text)
        self.assertNotIn("answered 500", server.stderr())


class DescriptorsTest(Case):
    """A descriptor limit of 300 and 400 HTTP connections opened while the
    engine starts: the listener leaves descriptors to the rest of the
    process, so the engine's first calibration, its serving and the
    document's write-back at the end all still have the descriptors they
    need."""

    def test_connections_that_use_up_the_descriptors_at_start_leave_the_engine_whole(self):
        port = support.free_port()
        listeners = support.EPHEMERAL_LISTENERS.replace(
            '<handler type="webhall" name="webhall"><port>0</port></handler>',
            '<handler type="webhall" name="webhall"><port>%d</port></handler>' % port)
        self.write_doc(document(self.port, TREE).replace(support.EPHEMERAL_LISTENERS, listeners))
        server = self.start(["-a", self.data, "-l", "95", self.doc], nofile=300)
        held = []
        deadline = time.monotonic() + support.WAIT
        try:
            while len(held) < 400 and time.monotonic() < deadline and server.process.poll() is None:
                try:
                    held.append(socket.create_connection(("127.0.0.1", port), timeout=support.WAIT))
                except OSError:
                    time.sleep(0.005)
            self.assertEqual(len(held), 400, server.stderr()[-3000:])
            # The first calibration comes while they are held.
            server.wait_for(r"Calibrating\.")
            server.wait_for(r"too few descriptors left")
        finally:
            for s in held:
                s.close()
        status, _, body = request("127.0.0.1", port, "GET", "/coffee")
        self.assertEqual((status, body), (418, b"Short and stout\n"))
        os.remove(self.doc)
        server.signal(signal.SIGINT)
        self.assertEqual(server.wait(), 0, server.stderr()[-3000:])
        self.assertNotIn("runtime error", server.stderr())
        self.assertNotIn("Sanitizer", server.stderr())
        self.assertTrue(os.path.exists(self.doc), "the document was not written back")


if __name__ == "__main__":
    support.main()
