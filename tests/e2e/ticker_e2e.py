#!/usr/bin/python3
"""End-to-end test of the scrolling-ticker player: the real scheduler runs
an itemdriver with a ticker beancounter whose player feeds the scripted
ticker service tests/peers/fake_scrollwire.py; a Pennork client on the
control port schedules and starts it and reads back the runs, the ticker's
state and the client's status."""

import json
import os
import subprocess
import xml.etree.ElementTree as ET

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "fake_scrollwire.py")

# Each group runs at once, ends with it (no end markers), and leaves the
# service's priority queue empty, so the player asks for the next.
SCRIPT = {
    "rules": [
        {"command": "AddGroupToRunOncePriorityQueue",
         "reply": [["$id", "ok"], ["*", "run", "$group", "$ticker"],
                   ["*", "event", "priority_size", "$ticker", "0"], ["*", "event", "at_end", "$ticker"]]},
        {"command": "ClearAll", "reply": [["$id", "ok"]]},
    ]
}


def element(name, headline):
    return ('<element name="%s"><plexo><location>News/Crawl</location></plexo>'
            '<data><entry name="headline">%s</entry></data></element>' % (name, headline))


class TickerTest(ClientCase):
    def setUp(self):
        super().setUp()
        script = os.path.join(self.dir, "script.json")
        with open(script, "w") as f:
            json.dump(SCRIPT, f)
        self.fake_log = os.path.join(self.dir, "fake.log")
        self.spool = os.path.join(self.dir, "spool")
        self.fake = subprocess.Popen(["/usr/bin/python3", FAKE, "--script", script, "--log", self.fake_log,
                                      "--spool", self.spool, "--lifetime", "280", "--port", str(free_port())],
                                     stdout=subprocess.PIPE, text=True)
        fake_port = int(self.fake.stdout.readline())
        handler = ('<handler type="itemdriver" name="itemdriver"><player><scrolling_ticker>'
                   '<element_source>crawl</element_source><host>127.0.0.1</host><port>%d</port>'
                   '</scrolling_ticker></player><beancounter><ticker><runs_attribute>runs</runs_attribute>'
                   '</ticker></beancounter></handler>' % fake_port)
        logic = ('<entry name="rot"><itemdriver name="rot"><sequence name="top">'
                 + element("a", "Rain &amp; wind") + element("b", "Sun") + element("c", "Snow")
                 + '</sequence></itemdriver></entry>'
                 '<itemdriver name="start"><start/></itemdriver>'
                 '<itemdriver name="stop"><stop/></itemdriver>')
        text = document(self.port, "  <state/>\n")
        text = text.replace('<entry name="init"/>', '<entry name="init"/>' + logic)
        text = text.replace("</scheduler>", handler + "</scheduler>")
        self.start_with_client(text)

    def tearDown(self):
        self.fake.kill()
        self.fake.wait()
        self.fake.stdout.close()
        super().tearDown()

    def schedule(self, path):
        self.ask("schedule %s {0} %s 50 {0}" % (path, path.replace("/", "_")))

    def text(self, path):
        e = self.get(path)
        return None if e is None else "".join(e.itertext())

    def records(self):
        try:
            with open(self.fake_log) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def lines(self, conn=None):
        return [r["fields"] for r in self.records() if "fields" in r and (conn is None or r["conn"] == conn)]

    def test_elements_play_on_the_ticker_service_and_a_stop_after_a_loss_reconnects(self):
        top = "/logic/rot/rot/top"
        self.schedule("/logic/rot")
        self.schedule("/logic/start")
        self.until("c counted", lambda: self.attribute(top + "/c", "runs") == "1")
        self.assertEqual([self.attribute(top + "/" + n, "runs") for n in "ab"], ["1", "1"])
        self.assertEqual(self.text("/state/feed/DEPRECATED/crawl/state"), "end")
        settings = "/scheduler/itemdriver/player/scrolling_ticker"
        self.assertEqual(self.attribute(settings, "status"), "connected")
        self.assertEqual(self.attribute(settings, "mode"), "enabled")

        lines = self.lines(1)
        self.assertEqual(lines[0], ["*", "protocol", "scrollwire"])
        self.assertEqual([l[:4] for l in lines[1:]],
                         [[str(n), "on_ticker", "crawl", "AddGroupToRunOncePriorityQueue"] for n in (1, 2, 3)])
        group = ET.fromstring(lines[1][4].split("?>", 1)[1])
        self.assertTrue(group.get("name").startswith("handler_"))
        self.assertEqual(group.find("element/design").text, "News/Crawl")
        value = group.find("element/value")
        self.assertEqual((value.get("label"), value.get("attribute"), value.text),
                         ("headline", "control", "Rain & wind"))

        # The service drops the connection; only a command brings it back.
        with open(os.path.join(self.spool, ".drop.close"), "w"):
            pass
        os.rename(os.path.join(self.spool, ".drop.close"), os.path.join(self.spool, "drop.close"))
        self.until("the connection closed", lambda: any(r.get("event") == "close" for r in self.records()))
        self.assertFalse(any(r.get("conn") == 2 for r in self.records()))
        self.schedule("/logic/stop")
        self.until("ClearAll on a new connection", lambda: len(self.lines(2)) >= 2)
        self.assertEqual(self.lines(2)[:2], [["*", "protocol", "scrollwire"], ["4", "on_ticker", "crawl", "ClearAll"]])
        self.assertNotIn("AddressSanitizer", self.scheduler.stderr())


if __name__ == "__main__":
    support.main()
