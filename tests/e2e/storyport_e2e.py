#!/usr/bin/python3
"""End-to-end test of the device-control links: the real scheduler with a
storyport handler on a socat pty pair, fed by the story line peer
(tests/peers/story_automation.py) and read back with Pennork `get`, and a
pbus handler on TCP driven over a socket, its recall and trigger logic
writing log lines with the item variables it hands over."""

import os
import re
import subprocess
import time

from e2e_support import *
from pennork_client import DeviceCase

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "story_automation.py")


def story(code, story_id, reference, description, lines):
    return "frame=" + "\\r".join([code, reference, story_id, description, ""] + lines + [""])


class StoryLineTest(DeviceCase):
    def get(self, c, path, done):
        """The reply to `get path` once done(xml) holds."""
        deadline = time.monotonic() + WAIT
        n = 100
        while True:
            n += 1
            reply = c.reply("%d get %s" % (n, path))
            if reply[1] == "ok" and done(reply[2]):
                return reply[2]
            if time.monotonic() > deadline:
                self.fail("%s never as expected; last %r\n%s" % (path, reply, self.sources()[-3000:]))
            time.sleep(0.1)

    def send(self, *steps):
        out = subprocess.run(["/usr/bin/python3", PEER, "--serial", self.far] + list(steps),
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_stories_on_the_line_show_in_the_tree(self):
        dev, self.far = self.pty_pair()
        self.start_with('<handler type="storyport" name="storyport"><port>%s</port>'
                        "<directory>/data/cg/news</directory></handler>" % dev)
        self.scheduler.wait_for(r"STORYPORT: Connected to '", source=self.sources)
        c = self.connect()
        self.assertIn('status="good"', c.reply("2 get /scheduler/storyport 0")[2])

        # AS: two stories, the second after the first; Latin-1 on the line.
        self.send(story("AS", "1", "-1", "Caf\\xe9", ["SUPERL3-Anna/Reporter", "SUPERFull-Weather;10:00"]),
                  story("AS", "2", "1", "Second", ["SUPERL3-Ben/Anchor"]))
        xml = self.get(c, "/data/cg/news", lambda x: 'name="story_2"' in x)
        self.assertLess(xml.index('name="story_1"'), xml.index('name="story_2"'))
        self.assertIn('description="Café"', xml)
        self.assertIn("Anna", xml)
        self.assertIn('name="5000"', xml)
        self.assertIn('name="5100"', xml)

        # US: the first story's lines change.
        self.send(story("US", "1", "", "Café", ["SUPERL3-Clara/Reporter"]))
        xml = self.get(c, "/data/cg/news/story_1", lambda x: "Clara" in x)
        self.assertNotIn("Anna", xml)
        self.assertNotIn("Weather", xml)

        # MS: the second story goes first.
        self.send("frame=MS\\r-1\\r2\\r\\r\\r")
        xml = self.get(c, "/data/cg/news 1",
                       lambda x: 'name="story_2"' in x and x.index('name="story_2"') < x.index('name="story_1"'))

        # RS: the first story goes.
        self.send("frame=RS\\r\\r1\\r\\r\\r")
        xml = self.get(c, "/data/cg/news 1", lambda x: 'name="story_1"' not in x)
        self.assertIn('name="story_2"', xml)
        # A bad message in between is reported and changes nothing.
        self.send("frame=XX\\r\\r\\r\\r\\r", story("AS", "3", "2", "Third", ["SUPERT-x"]))
        self.get(c, "/data/cg/news 1", lambda x: 'name="story_3"' in x)
        self.scheduler.wait_for(r"Error in protocool: unknown command: 'XX'\.", source=self.sources)


class PbusTcpTest(DeviceCase):
    def test_recall_and_trigger_over_a_socket_run_the_logic(self):
        logic = ('<config><pbus><log name="on_recall">recalled <var>last_recalled</var> for <var>profile</var></log>'
                 '<entry name="actions"><log name="5">action 5 after <var>last_recalled</var> for '
                 "<var>profile</var></log></entry></pbus></config>")
        self.start_with('<handler type="pbus" name="pbus"><transport_deviation>tcp</transport_deviation>'
                        "<port>0</port><profile>/profiles/studio</profile></handler>"
                        '<handler type="log" name="log"><phase>run</phase></handler>', logic)
        c = self.connect()
        match = self.scheduler.wait_for(r"Listening to port (\d+)", source=self.sources)
        port = int(match.group(1))
        with connect(port) as s:
            s.sendall(b"L0000010A3\r\nR0000010A3\r\n")
            self.scheduler.wait_for(r"recalled /config/pbus/recalls/0A3 for /profiles/studio", source=self.sources)
            s.sendall(b"T00000")
            time.sleep(0.2)
            s.sendall(b"15\r")
            self.scheduler.wait_for(r"action 5 after /config/pbus/recalls/0A3 for /profiles/studio",
                                    source=self.sources)
            # Nothing ever comes back.
            s.settimeout(0.5)
            try:
                data = s.recv(100)
            except OSError:
                data = b""
            self.assertEqual(data, b"")
        reply = c.reply("2 get /scheduler/pbus/last_learned")
        self.assertEqual(reply[:2], ["2", "ok"])
        self.assertIn("/config/pbus/recalls/0A3", reply[2])


if __name__ == "__main__":
    main()
