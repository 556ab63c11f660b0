#!/usr/bin/python3
"""End-to-end test of the clip player: the real scheduler with a plexo_video
handler on the fake render engine (tests/peers/fake_engine.py), driven by a
Pennork client on the control port."""

import json
import os
import subprocess
import sys
import time

import e2e_support as support
from e2e_support import *

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pennork_e2e import Client, CAPABILITIES  # noqa: E402

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "fake_engine.py")

RULES = [
    {"exact": "MAIN*CONFIGURATION*REFRESH_RATE GET", "answer": "0.04"},
    {"exact": "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET", "answer": "P"},
    {"exact": "SCENE INFO", "answer": ""},
    {"exact": "ONAIR GET_PEER_INFO", "answer": ""},
    {"exact": "SCENE NEW", "answer": "SCENE*#40"},
    {"regex": ".*\\*PENDING\\*SUPPORT GET", "answer": "0"},
    {"exact": "MAIN VERSION", "answer": "Version: 3.8.3.61429"},
]

P1 = "RENDERER*BACK_LAYER*VIDEO*CLIPIN*1"


class EngineCase(Case):
    """A scheduler with one handler on the fake render engine."""

    def launch(self, rules, handler_of_port, show):
        self.rules = os.path.join(self.dir, "rules.json")
        self.requests = os.path.join(self.dir, "requests.log")
        self.spool = os.path.join(self.dir, "spool")
        with open(self.rules, "w") as f:
            json.dump(rules, f)
        self.fake = subprocess.Popen(
            ["/usr/bin/python3", FAKE, "--rules", self.rules, "--log", self.requests, "--spool", self.spool,
             "--lifetime", "250"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop_fake)
        self.fake_port = int(self.fake.stdout.readline())
        body = '  <state><fb/></state>\n' + show
        text = document(self.port, body).replace("</scheduler>", handler_of_port(self.fake_port) + "</scheduler>")
        self.write_doc(text)
        self.scheduler = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        self.control = opened_port(self.scheduler, "twiglet")
        self.scheduler.running()

    def stop_fake(self):
        self.fake.kill()
        self.fake.wait()
        self.fake.stdout.close()

    def commands(self):
        out = []
        if os.path.exists(self.requests):
            with open(self.requests) as f:
                for line in f:
                    out.append(json.loads(line)["command"])
        return out

    def until(self, done, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if done():
                return
            time.sleep(0.05)
        self.fail("never %s; engine got %r\n%s" % (what, self.commands(), self.scheduler.stderr()[-4000:]))

    def datagram(self, text):
        os.makedirs(self.spool, exist_ok=True)
        tmp = os.path.join(self.spool, ".d")
        with open(tmp, "w") as f:
            f.write(text)
        os.rename(tmp, os.path.join(self.spool, "d%f" % time.monotonic()))


class VideoTest(EngineCase):
    def setUp(self):
        super().setUp()
        self.launch(RULES, lambda port: (
            '<handler type="plexo_video" name="plexo_video"><hostname>127.0.0.1</hostname>'
            '<port>%d</port><fullscreen>no</fullscreen></handler>' % port),
            '  <show><plexo_video name="take"><name>clip01</name><command>take</command></plexo_video></show>\n')

    def test_a_scheduled_take_reaches_the_engine_and_clip_status_reaches_the_tree(self):
        self.until(lambda: any(c.endswith(" CLIPSTATUS 1") for c in self.commands()), "registered for feedback")
        c = Client(self, self.control)
        self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        # No feedback path: with every tree change logged (-l 80) the item's
        # feedback log would log its own insertions.
        reply = c.reply("2 schedule /show/take {0} take 50 {0}")
        self.assertEqual(reply[:2], ["2", "ok"])
        self.until(lambda: P1 + "*CONTROL PLAY" in self.commands(), "played")
        commands = self.commands()
        self.assertIn(P1 + '*NAME SET "<clip_root>clip01"', commands)
        self.assertLess(commands.index(P1 + '*NAME SET "<clip_root>clip01"'), commands.index(P1 + "*CONTROL PLAY"))

        self.datagram("channel_id 1\nplay_mode playing\nfile_name clip01.mxf\nframe_rate 25\n"
                      "current_position 50\nmarkin 0\nmarkout 250\n")
        path = "/state/video_playout/plexo_video/channels/1"
        for n in range(600):
            reply = c.reply("%d get %s" % (100 + n, path))
            if reply[1] == "ok" and "<clipname>clip01.mxf</clipname>" in reply[2].replace(" ", "") or \
                    (reply[1] == "ok" and "clip01.mxf" in reply[2] and "playing" in reply[2]):
                break
            time.sleep(0.05)
        else:
            self.fail("no clip status in the tree: %r" % (reply,))
        self.assertIn("playing", reply[2])
        self.assertIn("00:00:10:00", reply[2])
        self.assertIn("00:00:02:00", reply[2])
        status = c.reply("900 get /scheduler/plexo_video 0")
        self.assertIn('status="good: Commands processed"', status[2])
        c.close()


class MegalaneTest(EngineCase):
    """The megalane player: a take through the scheduler, and the engine's
    transition event A->B read back over Pennork."""

    def setUp(self):
        Case.setUp(self)
        rules = [
            {"exact": "MAIN*CONFIGURATION*REFRESH_RATE GET", "answer": "0.04"},
            {"exact": "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET", "answer": "P"},
            {"exact": "MEGALANE*ID GET ", "answer": "0"},
        ]
        self.launch(rules, lambda port: (
            '<handler type="megalane_video" name="megalane_video"><hostname>127.0.0.1</hostname>'
            '<port>%d</port></handler>' % port),
            '  <show><megalane_video name="take"><name>clip01</name><command>take</command>'
            '</megalane_video></show>\n')
        # The engine's main port is its own.
        rules.append({"exact": "MAIN*CONFIGURATION*COMMUNICATION*SERVICE GET", "answer": str(self.fake_port)})
        with open(self.rules + ".tmp", "w") as f:
            json.dump(rules, f)
        os.rename(self.rules + ".tmp", self.rules)

    def test_a_scheduled_take_reaches_the_engine_and_a_transition_the_tree(self):
        c = Client(self, self.control)
        self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        reply = c.reply("2 schedule /show/take {0} take 50 {0}")
        self.assertEqual(reply[:2], ["2", "ok"])
        take = 'RENDERER SET VIDEO_CLIP "<clip_root>clip01" "" "" LOOP_OFF'
        self.until(lambda: take in self.commands(), "taken")
        self.until(lambda: any(c.endswith(" MEGALANE") for c in self.commands()), "registered for feedback")
        commands = self.commands()
        self.assertLess(commands.index("MEGALANE*ID GET "), commands.index(take))
        # Registered before the take was answered, so the event is heard.
        time.sleep(0.3)
        self.datagram('EVENT {onTransitionStarted} SENDER {MEGALANE 1/A} PARAMS {"direction"="A->B"}')
        for n in range(600):
            reply = c.reply("%d get /scheduler/megalane_video/status/channels/active" % (100 + n))
            if reply[1] == "ok" and "/state/video_playout/megalane_video/channels/B" in reply[2]:
                break
            time.sleep(0.05)
        else:
            self.fail("B never active: %r" % (reply,))
        reply = c.reply("800 get /state/video_playout/megalane_video/channels/B")
        self.assertIn("/show/take", reply[2])
        status = c.reply("900 get /scheduler/megalane_video 0")
        self.assertIn('status="good: Commands processed"', status[2])
        c.close()


if __name__ == "__main__":
    support.main()
