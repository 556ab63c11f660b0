#!/usr/bin/python3
"""End-to-end tests of the HTTP interface: the real scheduler serves the
URL tree of its document on IPv4 and IPv6 loopback (port 0, read back from
`opened_port`)."""

import http.client
import os
import subprocess
import time

import e2e_support as support
from e2e_support import *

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


if __name__ == "__main__":
    support.main()
