#!/usr/bin/python3
"""End-to-end test of the media-asset handler tarsel: the real scheduler
with the tarsel and rundown_observer handlers, the media asset service
stand-in (tests/peers/media_asset_service.py) and a private RabbitMQ node
with its STOMP plug-in. A Pennork client activates a playlist, inserts
video elements and reads their availability as the service reports it, by
bundle polling and over STOMP."""

import json
import os
import queue
import re
import subprocess
import threading
import time
import unittest

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase, encode
from rabbitmq_node import RABBITMQ_SERVER, RabbitNode

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "..", "peers", "media_asset_service.py")


class Service:
    """The media asset service stand-in: commands in, request log out."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", SERVICE], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("media_asset_service.py: " + line)
        self.base = "http://127.0.0.1:%d" % int(line[5:])
        self.requests = []
        self.answers = queue.Queue()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            record = json.loads(line)
            if "method" in record:
                with self.lock:
                    self.requests.append(record)
            else:
                self.answers.put(record)

    def command(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        answer = self.answers.get(timeout=WAIT)
        if "error" in answer:
            raise RuntimeError("media_asset_service.py refused %r: %s" % (command, answer["error"]))
        return answer

    def seen(self, method, path):
        with self.lock:
            return [r for r in self.requests if r["method"] == method and r["path"] == path]

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


BODY = """  <state><fb/></state>
  <profiles><entry name="main"><execution_groups><entry name="main">
    <entry name="m1"><entry name="video">vid1</entry></entry>
  </entry></execution_groups><program><entry name="video">main</entry></program></entry></profiles>
  <show><entry name="pl"><entry name="elements"/></entry></show>
"""

HANDLERS = """<handler type="tarsel" name="tarsel"><service_document>{base}/service</service_document>
    <poll_interval>1</poll_interval><dpe_ttl>00:00:06</dpe_ttl></handler>
  <handler type="rundown_observer" name="rundown_observer"/>
  <entry name="vid1" type="plexo_video" mode="disabled"><entry name="host">v1</entry>
    <entry name="publishing_point_uri">{base}/pp/1</entry>
    <entry name="publishing_point_atom_id">atom1</entry></entry>"""

LOGIC = """<entry name="assets">
  <rundown_observer name="on"><action>activate</action><playlist>/show/pl</playlist>
    <profile>/profiles/main</profile></rundown_observer>
  <rundown_observer name="off"><action>deactivate</action><playlist>/show/pl</playlist></rundown_observer>
</entry>"""


def clip_entry(clip_id, self_link):
    return ('<atom:entry xmlns:atom="http://www.w3.org/2005/Atom"><atom:id>%s</atom:id><atom:title>%s</atom:title>'
            '<atom:link rel="self" href="%s"/></atom:entry>' % (clip_id, clip_id, self_link))


@unittest.skipUnless(os.access(RABBITMQ_SERVER, os.X_OK), "rabbitmq-server is not installed")
class TarselTest(ClientCase):
    def setUp(self):
        super().setUp()
        self.broker = RabbitNode()
        self.addCleanup(self.broker.stop)
        self.service = Service()
        self.addCleanup(self.service.stop)
        base = self.service.base
        self.service.command(cmd="service_document", path="/service", workspaces=[[{
            "href": "{base}/plans",
            "categories": [{"scheme": "http://www.morvane.com/schema/plexo/types", "term": "distributionplan"}]}]])
        self.service.command(cmd="plan_collection", path="/plans", points={"{base}/pp/1": "atom1"})
        self.service.command(cmd="publishing_point", path="/pp/1", id="atom1")
        text = document(self.port, BODY).replace('<entry name="init"/>', '<entry name="init"/>' + LOGIC)
        text = text.replace("</scheduler>", HANDLERS.replace("{base}", base) + "</scheduler>")
        self.start_with_client(text)

    def xml(self, path):
        reply = self.call("get %s" % path)
        return reply[2] if reply[1] == "ok" else None

    def attribute(self, path, name):
        xml = self.xml(path)
        if xml is None:
            return None
        head = xml[:xml.find(">") + 1]
        m = re.search(r'\s%s="([^"]*)"' % re.escape(name), head)
        return m.group(1) if m else None

    def text(self, path):
        xml = self.xml(path)
        if xml is None or xml.endswith("/>"):
            return None if xml is None else ""
        return xml[xml.find(">") + 1:xml.rfind("</")]

    def until(self, what, read, expected):
        deadline = time.monotonic() + WAIT
        seen = None
        while time.monotonic() < deadline:
            seen = read()
            if seen == expected:
                return
            time.sleep(0.05)
        self.fail("%s is %r, not %r\n%s" % (what, seen, expected, self.scheduler.stdout()[-4000:]))

    def until_request(self, method, path, count=1):
        self.until("%s %s" % (method, path), lambda: len(self.service.seen(method, path)) >= count, True)

    def run_logic(self, name):
        reply = self.call("schedule /logic/assets/%s /state/fb %s 50 {0}" % (name, name))
        self.assertEqual(reply[1], "ok", reply)

    def insert_video(self, name):
        entry = clip_entry("urn:clip:" + name, self.service.base + "/assets/" + name)
        xml = '<video name="%s"><entry name="asset_xml">%s</entry></video>' % (
            name, entry.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))
        reply = self.call("insert /show/pl/elements/%s last %s" % (name, encode(xml)))
        self.assertEqual(reply[1], "ok", reply)

    def test_assets_of_a_playlist_are_followed_and_deleted(self):
        self.until("status", lambda: self.attribute("/scheduler/tarsel", "status"),
                   "good: Received service document")
        self.run_logic("on")
        self.until_request("POST", "/plans")
        plan = self.service.seen("POST", "/plans")[0]
        self.assertIn('<mam:publishingpoint href="%s/pp/1"/>' % self.service.base, plan["body"])

        # Polled through its bundle.
        self.service.command(cmd="asset_entry", path="/assets/a", entry={
            "id": "urn:clip:a", "media": [{"url": "http://mam/a-low.mp4", "type": "video/mp4", "width": "320",
                                           "duration": "90.5", "framerate": "50", "default": True}]})
        self.insert_video("a")
        self.until_request("POST", "/bundles/1")
        self.assertIn("<atom:id>urn:clip:a</atom:id>", self.service.seen("POST", "/bundles/1")[0]["body"])
        self.service.command(cmd="progress", path="/availability/1", progress=50)
        self.until("a available", lambda: self.attribute("/show/pl/elements/a", "available"), "0.50")
        self.service.command(cmd="progress", path="/availability/1", progress=100, state="available")
        self.until("a available", lambda: self.attribute("/show/pl/elements/a", "available"), "1.00")
        self.until("a lowres_uri", lambda: self.text("/show/pl/elements/a/lowres_uri"), "http://mam/a-low.mp4")
        self.assertEqual(self.attribute("/show/pl/elements/a", "duration"), "90.500")

        # Followed over STOMP: the service now gives new entries a monitor link.
        self.service.command(cmd="plan_collection", path="/plans", points={"{base}/pp/1": "atom1"},
                             monitor="stomp://guest:guest@127.0.0.1:%d/?destination=/queue/tarsel_e2e_{n}"
                             % self.broker.stomp_port)
        self.insert_video("b")
        self.until_request("POST", "/bundles/1", 2)
        # The subscription reaches the broker after the reply: publish until seen.
        deadline = time.monotonic() + WAIT
        while self.attribute("/show/pl/elements/b", "available") != "0.50" and time.monotonic() < deadline:
            self.service.command(cmd="progress", path="/availability/2", progress=50)
            time.sleep(0.5)
        self.assertEqual(self.attribute("/show/pl/elements/b", "available"), "0.50")
        self.service.command(cmd="progress", path="/availability/2", progress=100, state="available")
        self.until("b available", lambda: self.attribute("/show/pl/elements/b", "available"), "1.00")

        # The plan is kept alive: its renewal GETs and PUTs it.
        self.until_request("PUT", "/plans/1")

        reply = self.call("delete /show/pl/elements/a")
        self.assertEqual(reply[1], "ok", reply)
        self.until_request("DELETE", "/availability/1")

        self.run_logic("off")
        self.until_request("DELETE", "/plans/1")
        self.until("plans", lambda: self.service.command(cmd="state")["plans"], [])
        self.assertNotIn("Couldn't load plugin", self.scheduler.stderr())


if __name__ == "__main__":
    support.main()
