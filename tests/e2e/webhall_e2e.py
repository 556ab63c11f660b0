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


if __name__ == "__main__":
    support.main()
