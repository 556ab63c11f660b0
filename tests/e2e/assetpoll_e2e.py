#!/usr/bin/python3
"""End-to-end tests of availability polling and XSLT: the real scheduler
activates a playlist for a profile (rundown_observer, entries announced at
activation); its entry's image on tests/peers/image_server.py becomes
available, and stops being so once the server answers 404. A styleshift
element scheduled by a Pennork client fills its target."""

import os
import re
import subprocess
import time

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase, encode

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE_SERVER = os.path.join(HERE, "..", "peers", "image_server.py")


def body(image_url):
    return """  <state><fb/></state>
  <lib><entry name="t1"><entry name="plexo"><entry name="front"><entry name="scene">scenes/one</entry></entry>
    <entry name="location">obj1</entry></entry>
    <entry name="data"><entry name="img" type="image"/></entry>
    <entry name="schema"><field name="img" type="image"/></entry></entry></lib>
  <profiles><entry name="p1"><program><entry name="plexo">plexo_a</entry></program></entry></profiles>
  <show><entry name="pl"><entry name="elements">
    <element name="a" plexo="plexo_a"><entry name="templates"><t>/lib/t1</t></entry>
      <entry name="data"><entry name="img">%s</entry></entry></element>
  </entry></entry></show>
  <src><doc><item>one</item><item>two</item></doc></src>
  <sheet><xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
    <xsl:template match="/doc"><list><xsl:for-each select="item"><li><xsl:value-of select="."/></li></xsl:for-each></list></xsl:template>
  </xsl:stylesheet></sheet>
  <out><old/></out>
""" % image_url


# The entry's renderer: images are collected per renderer of the element;
# the handler itself stays off.
HANDLERS = """<handler type="plexo" name="plexo_a" mode="disabled"/>
<handler type="assetpoll" name="assetpoll"><unknown_state_interval>0.1</unknown_state_interval>
  <available_state_interval>0.3</available_state_interval></handler>"""

LOGIC = """<entry name="playlist">
  <rundown_observer name="on"><action>activate</action><playlist>/show/pl</playlist>
    <profile>/profiles/p1</profile><send_add_during_init>yes</send_add_during_init></rundown_observer>
</entry>
<entry name="xslt"><styleshift name="shift" from="/src" style="/sheet" to="/out"/></entry>"""


class ImageServer:
    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", IMAGE_SERVER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.process.stdout.readline()
        self.port = int(line.split()[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def cue(self, path, answer):
        self.process.stdin.write("CUE %s %s\n" % (path, answer))
        self.process.stdin.flush()
        while not self.process.stdout.readline().startswith("CUED " + path):
            pass

    def close(self):
        self.process.kill()
        self.process.wait()


class AssetpollTest(ClientCase):
    def setUp(self):
        super().setUp()
        self.images = ImageServer()
        text = document(self.port, body(self.images.url("/head/a.png")))
        text = text.replace('<entry name="init"/>', '<entry name="init"/>' + LOGIC)
        text = text.replace("</scheduler>", HANDLERS + "</scheduler>", 1)
        self.start_with_client(text)

    def tearDown(self):
        super().tearDown()
        self.images.close()

    def xml(self, path):
        reply = self.call("get %s" % path)
        return reply[2] if reply[1] == "ok" else None

    def attribute(self, path, name):
        xml = self.xml(path) or ""
        head = xml[:xml.find(">") + 1]
        m = re.search(r'\s%s="([^"]*)"' % name, head)
        return m.group(1) if m else None

    def until(self, what, check):
        deadline = time.monotonic() + WAIT
        seen = None
        while time.monotonic() < deadline:
            seen = what()
            if check(seen):
                return seen
            time.sleep(0.05)
        self.fail("still %r\n%s" % (seen, self.scheduler.stderr()[-3000:]))

    def test_an_active_playlists_image_is_polled(self):
        self.assertEqual(self.attribute("/scheduler/assetpoll", "status"), "good")
        reply = self.call("schedule /logic/playlist/on /state/fb on 50 {0}")
        self.assertEqual(reply[1], "ok", reply)
        entry = "/show/pl/elements/a"
        self.until(lambda: self.attribute(entry, "available"), lambda v: v == "1.00")
        self.images.cue("/head/a.png", "404")
        self.until(lambda: self.attribute(entry, "available"), lambda v: v not in (None, "1.00"))
        self.until(lambda: self.attribute(entry, "available_errors"),
                   lambda v: v == "Received an unexpected status code: 404")
        self.assertNotIn("Couldn't load plugin", self.scheduler.stderr())

    def test_a_styleshift_element_fills_its_target(self):
        reply = self.call("schedule /logic/xslt /state/fb shift 50 {0}")
        self.assertEqual(reply[1], "ok", reply)
        self.until(lambda: self.xml("/out"), lambda x: x and "<list><li>one</li>" in x)
        xml = self.xml("/out")
        self.assertNotIn("<old", xml)
        self.assertIn(">two</li>", xml)


if __name__ == "__main__":
    support.main()
