#!/usr/bin/python3
"""End-to-end test of the MVCP plug-in: the real scheduler with an mvcp_host
handler on the scripted MVCP server (tests/peers/fake_mvcp.py), driven by a
Pennork client on the control port."""

import json
import os
import subprocess
import time

from e2e_support import *
from pennork_client import CAPABILITIES, Client

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "fake_mvcp.py")

# One video port; its units answer as U1 and U2; the monitor channel sends
# a state change of U1 (the active unit until a take swaps the two) as a
# line of its endless 201 reply, once
# the units are surely opened.
SCRIPT = {
    "rules": [
        {"match": "ULS", "reply": "201 OK\r\n\r\n"},
        {"match": "PLS", "reply": "201 OK\r\nP1 OUT \"Port one\" VID\r\n\r\n"},
        {"match": "CLS", "reply": "201 OK\r\nclip1 mxf 10 10 00:00:00:00 00:00:10:00 * * 25\r\n\r\n"},
        {"match": "MON", "reply": "201 OK\r\n", "then_delay": 1.0,
         "then": "UCHG U1 clipX RUN PLAY 00:00:01:00 x 25\r\n"},
        {"match": r"UADD P1 \* CONC \*", "reply": "201 OK\r\nU$c\r\n\r\n"},
    ]
}


class MvcpCase(Case):
    def setUp(self):
        super().setUp()
        script = os.path.join(self.dir, "script.json")
        with open(script, "w") as f:
            json.dump(SCRIPT, f)
        self.fake_log = os.path.join(self.dir, "fake.log")
        self.fake = subprocess.Popen(["/usr/bin/python3", FAKE, "--script", script, "--log", self.fake_log,
                                      "--lifetime", "240", "--port", str(free_port())],
                                     stdout=subprocess.PIPE, text=True)
        fake_port = int(self.fake.stdout.readline())
        handler = ('<handler type="mvcp_host" name="srv"><hostname>127.0.0.1</hostname>'
                   "<port>%d</port></handler>" % fake_port)
        body = ('  <state><fb/></state>\n'
                '  <show><video name="v1" instance="srv/channels/P1"><command>take</command>'
                "<name>clip1</name></video></show>\n")
        # The control port is chosen here: the program logs at level 50, not
        # 80, so it does not log its tree changes. (At 80 an item's feedback
        # log takes the engine's level, and the feedback entry's own change
        # line is logged into the feedback again, without end.)
        self.control = free_port()
        text = document(self.port, body).replace(
            '<handler type="twiglet" name="twiglet"><port>0</port>',
            '<handler type="twiglet" name="twiglet"><port>%d</port>' % self.control).replace(
            "</scheduler>", handler + "</scheduler>")
        self.write_doc(text)
        self.scheduler = self.start(["--no-persist", "-a", self.data, "-l", "50", self.doc])
        self.scheduler.running()
        self.clients = []

    def tearDown(self):
        if os.environ.get("MVCP_E2E_DUMP"):
            import sys
            sys.stderr.write(self.scheduler.stderr()[-8000:] + self.scheduler.stdout()[-8000:])
        for c in self.clients:
            c.close()
        # The fake writes its log into the folder that the base removes.
        self.fake.kill()
        self.fake.wait()
        self.fake.stdout.close()
        super().tearDown()

    def connect(self):
        c = Client(self, self.control)
        self.clients.append(c)
        self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        return c

    def until_get(self, c, path, text, depth=""):
        reply = None
        for n in range(300):
            reply = c.reply(("%d get %s %s" % (100 + n, path, depth)).strip())
            if reply[1] == "ok" and text in reply[2]:
                return reply[2]
            time.sleep(0.05)
        self.fail("%s never held %s: %s" % (path, text, reply))

    def server_lines(self):
        with open(self.fake_log) as f:
            return [json.loads(l).get("line", "") for l in f if '"line"' in l]


class MvcpTakeTest(MvcpCase):
    def test_a_take_on_a_channel_plays_and_unit_events_show_in_its_status(self):
        c = self.connect()
        # The engine makes the host from its handler entry at start-up.
        channel = "/scheduler/srv/channels/P1"
        self.until_get(c, channel, 'connected="yes"', "0")
        self.until_get(c, "/scheduler/srv/clips/clip1", 'status="on-server"', "0")
        # The monitor channel's UCHG reaches the channel's clip status.
        self.until_get(c, channel + "/status/unit_status/clipname", "clipX")
        self.until_get(c, channel + "/status/unit_status/status", "playing")
        scheduled = c.reply("3 schedule /show/v1 /state/fb take 50 {0}")
        self.assertEqual(scheduled[:2], ["3", "ok"], scheduled)
        # Each step's success writes the active unit's state, and before the
        # swap that is U1, playing already: the status alone does not say
        # that the chain is through. The server's lines do.
        chain = ["UNLD U2\r\n", "LOAD U2 clip1\r\n", "/SEQA PLAY U2\r\n", "STOP U1\r\n"]
        deadline = time.monotonic() + 60
        while not all(line in self.server_lines() for line in chain) and time.monotonic() < deadline:
            time.sleep(0.05)
        lines = self.server_lines()
        for expected in chain:
            self.assertIn(expected, lines)
        self.until_get(c, "/show/v1", 'video_status="playing"', "0")


if __name__ == "__main__":
    main()
