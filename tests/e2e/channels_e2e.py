#!/usr/bin/python3
"""End-to-end tests of the channel handlers in the real scheduler, driven
over Pennork: a `lanepicker` run deals a profile's channels over a
playlist (read back with `get`), and a `selfcue` in debug mode marks the
next video of a channel "cued" once its protection flag is set to "true"
with `set text`."""

import re

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase

CHANNELS = (
    '  <profiles><entry name="prof">'
    '<execution_groups><entry name="A" allocate="true"/><entry name="B" allocate="true"/></execution_groups>'
    "<cursorstate>/playlists/pl/elements/e1</cursorstate></entry>"
    '<entry name="video"><handlers><entry name="clips" want="yes">player_a</entry></handlers>'
    "<cursorstate>/playlists/videos/elements/title</cursorstate></entry></profiles>\n"
    '  <playlists><entry name="pl"><attributes><selfcue_enabled>yes</selfcue_enabled></attributes><elements>'
    '<element name="e1" channel="A"/><element name="e2" channel="A"/>'
    '<group name="g"><element name="e3" channel="A" item_status="done"/></group>'
    '<element name="e4" channel="A"/>'
    "</elements></entry>"
    '<entry name="videos"><attributes><selfcue_enabled>yes</selfcue_enabled></attributes><elements>'
    '<element name="title" channel="graphics"/><element name="clip" channel="clips"/>'
    "</elements></entry></playlists>\n"
    "  <work>"
    '<lanepicker name="pick" playlist="/playlists/pl" profile="/profiles/prof" channel_type="video"'
    ' channel_attribute="channel"/>'
    '<selfcue name="cue" playlist="/playlists/videos" profile="/profiles/video" debug_mode="yes"/>'
    "</work>\n"
)

# The clip player the selfcue watches: a handler entry of type "video"
# (disabled: nothing here plays clips) with its status and protection flag.
PLAYER = ('<handler type="video" name="player_a" mode="disabled"><status><active>false</active></status></handler>'
          '<handler type="selfcue" name="selfcue"><timeout>1</timeout></handler>')


class ChannelsTest(ClientCase):
    first_serial = 10

    def setUp(self):
        super().setUp()
        self.start_with_client(document(self.port, CHANNELS).replace("</scheduler>", PLAYER + "</scheduler>"))

    def schedule(self, path):
        reply = self.call("schedule %s {0} {0} {0} {0}" % path)
        self.assertEqual(reply[1:], ["ok"], reply)

    def attributes(self, path):
        reply = self.call("get %s 0" % path)
        self.assertEqual(reply[1], "ok", reply)
        return dict(re.findall(r'(\w+)="([^"]*)"', reply[2]))

    def test_lanepicker_deals_the_channels(self):
        self.schedule("/work/pick")
        items = ["/playlists/pl/elements/e1", "/playlists/pl/elements/e2", "/playlists/pl/elements/g/e3",
                 "/playlists/pl/elements/e4"]
        self.until("the channels written", lambda: self.attributes(items[-1]).get("channel_status"))
        seen = [self.attributes(p) for p in items]
        self.assertEqual([a.get("channel") for a in seen], ["A", "B", "A", "B"])
        self.assertEqual([a.get("channel_status") for a in seen], ["assigned"] * 4)
        # e3 kept its channel, so its item_status stays.
        self.assertEqual(seen[2].get("item_status"), "done")

    def test_selfcue_marks_the_next_video_cued(self):
        self.schedule("/work/cue")
        self.scheduler.wait_for(r"selfcue instance \[\d+\] constructed")
        self.assertEqual(self.call("set text /scheduler/player_a/status/active {4}true")[-1], "ok")
        self.until("the clip cued",
                   lambda: self.attributes("/playlists/videos/elements/clip").get("item_status") == "cued")
        self.assertNotIn("item_status", self.attributes("/playlists/videos/elements/title"))


if __name__ == "__main__":
    support.main()
