#!/usr/bin/python3
"""End-to-end test of the channel-state plug-in: the real scheduler with
stomp_host, rundown_observer, plexo (on the fake render engine,
tests/peers/fake_engine.py) and lanewatch. The initial logic activates a
playlist for a profile; a take over Pennork puts a graphic on a channel;
python3-stomp reads the profile's feed, and a headless chromium page reads
the channel's entry through the STOMP WebSocket bridge with the
@stomp/stompjs browser bundle of the test's npm folder
(STOMP_PEER_NODE_MODULES, installed by the lanewatch npm ci fixture)."""

import html
import json
import os
import re
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

import feedparser
import stomp

import e2e_support as support
from e2e_support import *  # noqa: F401,F403

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridges_e2e import PageServer, chromium  # noqa: E402
from pennork_client import Client  # noqa: E402

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "fake_engine.py")
BUNDLE = os.path.join(os.environ.get("STOMP_PEER_NODE_MODULES", ""), "@stomp", "stompjs", "bundles", "stomp.umd.js")

RULES = [
    {"exact": "MAIN VERSION", "answer": "Version: 3.8.3.61429"},
    {"exact": "TC*TC_INFO GET", "answer": ""},
]

PROFILE = "/state/profiles/main"
PROFILE_DESTINATION = "/state/profile/" + urllib.parse.quote(PROFILE, safe="")
CHANNEL_DESTINATION = "/state/channel/" + urllib.parse.quote(PROFILE, safe="") + "/program"
GRAPHIC = '<state:layer name="middle" type="graphic"/>'

LOGIC = (
    '<logic><entry name="init">'
    '<rundown_observer name="activate"><action>activate</action><playlist>/storage/playlist</playlist>'
    "<profile>%s</profile></rundown_observer></entry>"
    # The take: the renderer's command and the channel state's record of it.
    '<entry name="take"><plexo name="send">RENDERER SET_OBJECT LOWER</plexo>'
    '<lanewatch name="lw" instance="lanewatch"/></entry></logic>\n' % PROFILE
)

BODY = (
    '  <state><profiles><entry name="main"><entry name="execution_groups"><entry name="program">'
    '<entry name="m"><entry name="plexo">plexo</entry></entry></entry></entry></entry></profiles></state>\n'
    '  <storage><entry name="playlist"><entry name="elements"/></entry>'
    '<entry name="lib"><entry name="lower"><entry name="plexo"><entry name="load">scene</entry>'
    '<entry name="front"><entry name="scene">LOWER</entry></entry></entry></entry></entry>'
    '<element name="lower_third"><entry name="templates"><t>/storage/lib/lower</t></entry></element>'
    "</storage>\n"
)

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>channel state</title></head><body>
<p id="status">waiting</p>
<pre id="entry"></pre>
<script>STOMPJS_BUNDLE</script>
<script>
var reported = false;
function finish(status) {
  if (reported) return;
  reported = true;
  document.getElementById("status").textContent = status;
  fetch("/done", {method: "POST", body: status});
}
// The library's own socket, which offers v12.stomp, v11.stomp and
// v10.stomp: the browser accepts the bridge's answer only when it names one.
var client = new StompJs.Client({
  brokerURL: "ws://127.0.0.1:BRIDGE_PORT/",
  reconnectDelay: 0, heartbeatIncoming: 0, heartbeatOutgoing: 0
});
client.onConnect = function () {
  client.subscribe("CHANNEL_DESTINATION", function (message) {
    document.getElementById("entry").textContent = message.body;
    finish(message.body.indexOf('GRAPHIC') >= 0 ? "done" : "no graphic");
  }, {id: "page"});
};
client.onStompError = function (frame) { finish("stomp error " + frame.headers.message); };
client.onWebSocketError = function () { finish("socket error"); };
client.onWebSocketClose = function (event) { finish("closed " + event.code); };
client.activate();
setTimeout(function () { finish("timed out"); }, 30000);
</script>
<img src="/hold" alt="">
</body></html>
"""


class collector(stomp.ConnectionListener):
    def __init__(self):
        self.changed = threading.Condition()
        self.messages = []

    def on_message(self, frame):
        with self.changed:
            self.messages.append(frame)
            self.changed.notify_all()

    def wait(self, test, timeout=WAIT):
        with self.changed:
            return self.changed.wait_for(lambda: test(self.messages), timeout=timeout)


class LanewatchTest(Case):
    def setUp(self):
        super().setUp()
        rules = os.path.join(self.dir, "rules.json")
        with open(rules, "w") as f:
            json.dump(RULES, f)
        self.fake = subprocess.Popen(
            ["/usr/bin/python3", FAKE, "--rules", rules, "--log", os.path.join(self.dir, "requests.log"),
             "--lifetime", "250", "--port", str(free_port())],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop_fake)
        self.requests = os.path.join(self.dir, "requests.log")
        fake_port = int(self.fake.stdout.readline())
        self.stomp_port = free_port()
        handlers = '<handler type="plexo" name="plexo"><host>127.0.0.1</host><port>%d</port></handler>' % fake_port
        text = document(self.port, BODY)
        text = text.replace('<handler type="stomp_host" name="stomp_host"><port>0</port></handler>',
                            '<handler type="stomp_host" name="stomp_host"><port>%d</port></handler>' % self.stomp_port)
        text = text.replace(
            '<handler type="websocket" name="lanewatch_websocket"><port>0</port></handler>',
            '<handler type="websocket" name="lanewatch_websocket"><port>0</port><local_port>%d</local_port>'
            "</handler>" % self.stomp_port)
        text = text.replace("</scheduler>", handlers + "</scheduler>", 1)
        text = text.replace('  <logic><entry name="init"/></logic>\n', LOGIC)
        self.write_doc(text)
        self.scheduler = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        self.control = opened_port(self.scheduler, "twiglet")
        self.bridge = opened_port(self.scheduler, "lanewatch_websocket")
        self.scheduler.running()

    def stop_fake(self):
        self.fake.kill()
        self.fake.wait()
        self.fake.stdout.close()

    def test_a_take_reaches_a_stomp_subscriber(self):
        conn = stomp.Connection([("127.0.0.1", self.stomp_port)], heartbeats=(0, 0))
        got = collector()
        conn.set_listener("", got)
        deadline = time.monotonic() + WAIT
        while True:
            try:
                conn.connect(wait=True)
                break
            except stomp.exception.ConnectFailedException:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        conn.subscribe(PROFILE_DESTINATION, id="feed", headers={"baseurl": "http://base.test/api"})
        # The activation makes the profile and its channel active.
        self.assertTrue(got.wait(lambda ms: any("<title>program</title>" in m.body for m in ms)),
                        [m.body for m in got.messages])

        c = Client(self, self.control)
        self.assertEqual(c.reply("1 protocol pennork noevents")[1], "protocol")
        reply = c.reply("2 schedule /logic/take {0} {0} {0} {0} command take element /storage/lower_third "
                        "profile %s channel program" % PROFILE)
        self.assertEqual(reply[:2], ["2", "ok"])
        self.assertTrue(got.wait(lambda ms: any(GRAPHIC in m.body for m in ms)),
                        "%r\n%s" % ([m.body for m in got.messages], self.scheduler.stderr()[-4000:]))
        feed = [m for m in got.messages if GRAPHIC in m.body][0]
        self.assertEqual(feed.headers["content-type"], "application/atom+xml;type=feed")
        self.assertEqual(feed.headers["destination"], PROFILE_DESTINATION)
        parsed = feedparser.parse(feed.body)
        self.assertFalse(parsed.bozo, parsed.get("bozo_exception"))
        self.assertEqual([e.title for e in parsed.entries], ["program"])
        self.assertIn("http://base.test/api", feed.body)
        # The same take reached the fake engine through the plexo handler.
        deadline = time.monotonic() + WAIT
        while not (os.path.exists(self.requests) and "RENDERER SET_OBJECT LOWER" in open(self.requests).read()):
            self.assertLess(time.monotonic(), deadline, "the engine never got the take")
            time.sleep(0.1)
        conn.disconnect()
        c.close()

    @unittest.skipIf(chromium() is None, "no chromium (scripts/install-deps installs it)")
    def test_a_browser_reads_the_channel_entry_through_the_bridge(self):
        self.assertTrue(os.path.exists(BUNDLE), "no @stomp/stompjs bundle at %s" % BUNDLE)
        c = Client(self, self.control)
        self.assertEqual(c.reply("1 protocol pennork noevents")[1], "protocol")
        # The take waits for the activation: the profile exists by then.
        time.sleep(2)
        reply = c.reply("2 schedule /logic/take {0} {0} {0} {0} command take element /storage/lower_third "
                        "profile %s channel program" % PROFILE)
        self.assertEqual(reply[:2], ["2", "ok"])
        time.sleep(2)
        with open(BUNDLE) as f:
            bundle = f.read().replace("</script", "<\\/script")
        page = (PAGE.replace("BRIDGE_PORT", str(self.bridge)).replace("CHANNEL_DESTINATION", CHANNEL_DESTINATION)
                .replace("GRAPHIC", GRAPHIC.replace('"', '\\"')).replace("STOMPJS_BUNDLE", bundle))
        pages = PageServer(page, WAIT)
        try:
            args = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--no-proxy-server", "--user-data-dir=" + os.path.join(self.dir, "browser")]
            if os.geteuid() == 0:
                args.append("--no-sandbox")
            args += ["--dump-dom", "http://127.0.0.1:%d/" % pages.port]
            env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
            browser = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=WAIT * 2)
        finally:
            pages.close()
        dom = browser.stdout.decode(errors="replace")
        self.assertEqual(browser.returncode, 0, browser.stderr.decode(errors="replace")[-4000:])
        status = re.search(r'<p id="status">(.*?)</p>', dom, re.S)
        entry = re.search(r'<pre id="entry">(.*?)</pre>', dom, re.S)
        self.assertTrue(status and entry, dom[-4000:])
        self.assertEqual(html.unescape(status.group(1)), "done",
                         html.unescape(entry.group(1)) + "\n" + self.scheduler.stderr()[-3000:])
        body = html.unescape(entry.group(1))
        self.assertIn("<title>program</title>", body)
        self.assertIn(GRAPHIC, body)
        c.close()


if __name__ == "__main__":
    support.main()
