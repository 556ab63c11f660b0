#!/usr/bin/python3
"""End-to-end tests of the HTTP interface: the real scheduler serves the
URL tree of its document on IPv4 and IPv6 loopback (port 0, read back from
`opened_port`)."""

import http.client
import os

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


if __name__ == "__main__":
    support.main()
