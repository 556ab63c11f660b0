#!/usr/bin/python3
"""End-to-end test of the clip player: the real scheduler with a plexo_video
handler on the fake render engine (tests/peers/fake_engine.py), driven by a
Pennork client on the control port."""

import json
import os
import sys
import time

import e2e_support as support
from e2e_support import *

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pennork_e2e import Client, CAPABILITIES  # noqa: E402
from engine_support import CLIP_PLAYER_RULES as RULES, EngineCase  # noqa: E402

P1 = "RENDERER*BACK_LAYER*VIDEO*CLIPIN*1"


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
