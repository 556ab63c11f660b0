#!/usr/bin/python3
"""End-to-end test of the MOS actor qormos in the real scheduler on
examples/gateway.xml: the real NCS (tests/peers/mos/ncs.js over the npm MOS
library, its node_modules named by MOS_PEER_NODE_MODULES) creates a running
order, which becomes a playlist read back over Pennork `get`; the python
peer, as the NCS, sends roCtrl EXECUTE, which runs the playlist's item (a
`ref` to a recording element) with the command "take". With item status on,
the healthboard reports each item to the NCS (roItemStat, read from the
library's rawMessage events): NOT READY while its element is missing, READY
once the element exists and rundown_observer has activated the playlist.
With video status on, a video item taken on the clip player of the fake
render engine (tests/peers/fake_engine.py) reports its clip states."""

import json
import os
import queue
import re
import signal
import time

from e2e_support import *  # noqa: F401,F403
from gateway_e2e import PEERS, LinePeer, example_document
from engine_support import CLIP_PLAYER_RULES, EngineCase
from pennork_client import CAPABILITIES, Client, encode

# The item of an object without asset entry refers to
# /external/quenbydb/elements/<objID>: here a `set` that records the
# command it runs with.
RECORDER = (
    '\n  <entry name="external"><entry name="quenbydb"><entry name="elements">'
    '<set name="OA1"><path>/data/taken</path><value><var>command</var></value></set>'
    "</entry></entry></entry>\n"
    '  <entry name="data"><entry name="taken"/></entry>'
)

HEAD = "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>"


class MosGatewayTest(Case):
    def setUp(self):
        super().setUp()
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.end()
        super().tearDown()

    def peer(self, argv, env=None):
        p = LinePeer(self, argv, env)
        self.peers.append(p)
        return p

    def mos_modules(self):
        """The node_modules holding the npm MOS library."""
        modules = os.environ.get("MOS_PEER_NODE_MODULES", "")
        self.assertTrue(os.path.isdir(os.path.join(modules, "@mos-connection", "connector")),
                        "MOS_PEER_NODE_MODULES names no installed MOS library: %r" % modules)
        return modules

    def start_gateway(self):
        """The scheduler on self.doc, once its gateway runs; and its control port."""
        p = self.start(["--no-persist", "-a", self.data, "-l", "95", self.doc])
        control = opened_port(p, "twiglet")
        p.running()
        p.wait_for(r"Gateway started\.")
        return p, control

    def start_ncs(self, modules, ncs_lower, ncs_upper):
        """The NCS on these ports, once the gateway's connection to it is up."""
        ncs = self.peer(["/usr/bin/node", os.path.join(PEERS, "mos", "ncs.js"), str(ncs_lower), str(ncs_upper),
                         str(free_port()), "127.0.0.1", str(self.mos_port), str(self.ro_port), "tollary.mos", "NCS1"],
                        {"NODE_PATH": modules})
        ncs.line('"event":"ready"')
        ncs.line('"PrimaryConnected":true')
        return ncs

    def get(self, c, n, path, needle):
        """The reply of `get path` once it holds needle."""
        reply = None
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            reply = c.reply("%d get %s" % (n, path))
            if reply[1] == "ok" and needle in reply[2]:
                return reply[2]
            time.sleep(0.1)
        self.fail("get %s: no %r in %r" % (path, needle, reply))

    def test_a_running_order_becomes_a_playlist_and_ro_ctrl_takes_its_item(self):
        modules = self.mos_modules()
        ncs_lower, ncs_upper = free_port(), free_port()
        self.write_doc(example_document(self, ncs_lower, ncs_upper, body=RECORDER))
        p, control = self.start_gateway()

        ncs = self.start_ncs(modules, ncs_lower, ncs_upper)
        ncs.send(json.dumps({"id": 1, "cmd": "roCreate", "ro": "RO1", "slug": "Früh & spät",
                             "stories": [{"id": "A", "items": ["A1", "A2"]}]}))
        reply = ncs.line(r'^\{"id":1,')
        self.assertIn('"OK"', reply)

        c = Client(self, control)
        try:
            self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            playlist = self.get(c, 2, "/storage/playlists/RO1", 'name="A2"')
            self.assertIn('description="Früh &amp; spät [NCS1]"', playlist)
            self.assertIn("/external/quenbydb/elements/OA1", playlist)
            ref = self.get(c, 3, "/directory/playlists/mos/RO1", "/storage/playlists/RO1")
            self.assertIn("Früh &amp; spät [NCS1]", ref)

            ctrl = self.peer(["/usr/bin/python3", os.path.join(PEERS, "mos_peer.py"), "--connect",
                              "127.0.0.1:%d" % self.ro_port, "--encoding", "utf-16-be"])
            ctrl.line("^CONNECTED$")
            ctrl.send("send " + HEAD + "<roCtrl><roID>RO1</roID><storyID>A</storyID><itemID>A1</itemID>"
                      "<command>EXECUTE</command></roCtrl></mos>")
            self.assertEqual(ctrl.line("^OK$"), "OK")
            self.get(c, 4, "/data/taken", "take")
            # The roAck may come after the take: ask until it is there.
            text = ""
            deadline = time.monotonic() + WAIT
            while "<roStatus>OK</roStatus>" not in text and time.monotonic() < deadline:
                ctrl.send("text")
                text = ctrl.lines.get(timeout=WAIT)
                time.sleep(0.1)
            self.assertIn("<roID>RO1</roID>\\n<roStatus>OK</roStatus>", text)
        finally:
            c.close()
        ncs.send(json.dumps({"id": 2, "cmd": "quit"}))
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())


# The activation of the running order's playlist on a profile.
ACTIVATE = (
    '<entry name="pl"><rundown_observer name="on"><action>activate</action>'
    "<playlist>/storage/playlists/RO1</playlist><profile>/profiles/p1</profile></rundown_observer></entry>"
)


class MosStatusTest(MosGatewayTest):
    @staticmethod
    def received_item_stats(ncs):
        """The roItemStat messages the NCS received so far, each as a dict
        of its fields (the message's mosID and ncsID among them). The
        library reports what it receives in pieces as they arrive: the
        received texts are joined before they are read."""
        received = "".join(json.loads(line).get("message", "") for line in ncs.seen
                           if '"event":"rawMessage"' in line and '"type":"recieved"' in line)
        return [dict(re.findall(r"<(\w+)>([^<]*)</\1>", m.group(0)))
                for m in re.finditer(r"<mos>(?:(?!</mos>).)*<roItemStat>.*?</mos>", received, re.S)]

    def item_stats(self, ncs, wanted):
        """The (item, status) pairs of the roItemStat messages the NCS
        received, once every pair of `wanted` was among them."""
        deadline = time.monotonic() + WAIT
        seen = []
        while time.monotonic() < deadline:
            seen = [(m.get("itemID"), m.get("status")) for m in self.received_item_stats(ncs)]
            if set(wanted) <= set(seen):
                return seen
            try:
                ncs.seen.append(ncs.lines.get(timeout=0.1))
            except queue.Empty:
                pass
        scheduler = self.processes[0].stderr()[-6000:] if self.processes else ""
        self.fail("roItemStat seen: %r\n%s" % (seen, scheduler))

    def test_items_are_reported_not_ready_then_ready(self):
        modules = self.mos_modules()
        ncs_lower, ncs_upper = free_port(), free_port()
        text = example_document(self, ncs_lower, ncs_upper,
                                body='\n  <entry name="external"><entry name="quenbydb"><entry name="elements">'
                                     '<entry name="keep"/></entry></entry></entry>\n'
                                     '  <profiles><entry name="p1"/></profiles>\n  <state><fb/></state>')
        for old, new in (
            ('<entry name="protect_active_playlists" value="yes"/>',
             '<entry name="protect_active_playlists" value="yes"/><entry name="send_ro_item_stat" value="yes"/>'),
            ("<logic>", "<logic>" + ACTIVATE),
        ):
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        self.write_doc(text)
        p, control = self.start_gateway()

        ncs = self.start_ncs(modules, ncs_lower, ncs_upper)
        # The gateway's own connection to the NCS's upper port, on which the
        # status goes, is up once its roReqAll came.
        ncs.line('"event":"roReqAll"')
        ncs.send(json.dumps({"id": 1, "cmd": "roCreate", "ro": "RO1", "slug": "S",
                             "stories": [{"id": "A", "items": ["A1", "A2"]}]}))
        self.item_stats(ncs, [("A1", "NOT READY"), ("A2", "NOT READY")])

        c = Client(self, control)
        try:
            self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            self.get(c, 2, "/storage/playlists/RO1", 'name="A2"')
            for n, obj in ((3, "OA1"), (4, "OA2")):
                reply = c.reply("%d insert /external/quenbydb/elements/%s last %s"
                                % (n, obj, encode('<element name="%s"/>' % obj)))
                self.assertEqual(reply[1], "ok", reply)
            reply = c.reply("5 schedule /logic/pl/on /state/fb on 50 {0}")
            self.assertEqual(reply[1], "ok", reply)
            self.item_stats(ncs, [("A1", "READY"), ("A2", "READY")])
        finally:
            c.close()
        ncs.send(json.dumps({"id": 2, "cmd": "quit"}))
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())

    # The base class's case runs once, as MosGatewayTest.
    test_a_running_order_becomes_a_playlist_and_ro_ctrl_takes_its_item = None


# The newsroom channel "A" of the profile p1 plays on the clip player.
VIDEO_PROFILE = (
    '<profiles><entry name="p1"><entry name="execution_groups"><entry name="A">'
    '<entry name="clips"><entry name="video">plexo_video</entry></entry>'
    "</entry></entry></entry></profiles>"
)

CLIP_CHANNEL_PREFIX = "RENDERER*BACK_LAYER*VIDEO*CLIPIN*"

# The engine's clip players have pending players: without them the player
# forwards no clip status.
PENDING_PLAYERS = [dict(rule, answer="1") if rule.get("regex", "").endswith("PENDING\\*SUPPORT GET") else rule
                   for rule in CLIP_PLAYER_RULES]


class MosVideoStatusTest(MosStatusTest, EngineCase):
    """A video item of the NCS's running order, on the clip player
    (plexo_video) of the fake render engine: its take sends PLAY to the
    engine, and the clip states the engine reports reach the NCS as
    roItemStat, through the healthboard, the tree's logic and qormos."""

    def test_a_taken_video_item_reports_its_clip_states_to_the_ncs(self):
        modules = self.mos_modules()
        self.start_engine(PENDING_PLAYERS)
        ncs_lower, ncs_upper = free_port(), free_port()
        text = example_document(self, ncs_lower, ncs_upper,
                                body="\n  " + VIDEO_PROFILE + "\n  <state><fb/></state>")
        for old, new in (
            ('<entry name="protect_active_playlists" value="yes"/>',
             '<entry name="protect_active_playlists" value="yes"/>'
             '<entry name="send_mos_video_status" value="yes"/>'),
            ("<logic>", "<logic>" + ACTIVATE),
            # The example's clip player, switched on and pointed at the engine.
            ('<handler type="plexo_video" name="plexo_video" mode="disabled"/>',
             '<handler type="plexo_video" name="plexo_video"><hostname>127.0.0.1</hostname><port>%d</port>'
             "<fullscreen>no</fullscreen></handler>" % self.fake_port),
        ):
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        self.write_doc(text)
        p, control = self.start_gateway()
        self.scheduler = p
        self.until(lambda: any(c.endswith(" CLIPSTATUS 1") for c in self.commands()), "registered for feedback")

        ncs = self.start_ncs(modules, ncs_lower, ncs_upper)
        ncs.line('"event":"roReqAll"')
        ncs.send(json.dumps({"id": 1, "cmd": "roCreate", "ro": "RO1", "slug": "S", "stories": [
            {"id": "A", "items": [{"id": "A1", "video": "clip01", "channel": "A"}]}]}))
        reply = ncs.line(r'^\{"id":1,')
        self.assertIn('"OK"', reply)

        c = Client(self, control)
        try:
            self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            item = self.get(c, 2, "/storage/playlists/RO1/elements/A/A1", "clip01.mxf")
            self.assertTrue(item.lstrip().startswith("<video"), item)
            self.assertIn('channel="A"', item)
            # Active on p1: the healthboard follows the clip player of channel A.
            reply = c.reply("3 schedule /logic/pl/on /state/fb on 50 {0}")
            self.assertEqual(reply[1], "ok", reply)
            self.get(c, 4, "/storage/playlists/RO1/active_profile", "/profiles/p1")

            # The take, on the video handler of the item's channel: the clip
            # is loaded into the pending player, played there and swapped in.
            reply = c.reply("5 schedule /storage/playlists/RO1/elements/A/A1 {0} take 50 {0} "
                            "command take video plexo_video profile /profiles/p1")
            self.assertEqual(reply[:2], ["5", "ok"], reply)
            self.until(lambda: any(cmd.endswith("*PENDING*CONTROL SWAP") for cmd in self.commands()), "swapped")
            commands = self.commands()
            named = [cmd for cmd in commands if '*PENDING*NAME SET "<clip_root>clip01.mxf|' in cmd]
            self.assertEqual(len(named), 1, commands)
            channel = named[0].split("*PENDING*")[0]
            self.assertTrue(channel.startswith(CLIP_CHANNEL_PREFIX), channel)
            order = [commands.index(channel + suffix) for suffix in (
                named[0][len(channel):], "*PENDING*CONTROL PLAY", "*PENDING*CONTROL SWAP")]
            self.assertEqual(order, sorted(order), commands)
            # The take has read its answers and ends well.
            p.wait_for(r"Successfully ran task: take Clip: <clip_root>clip01\.mxf")

            # The engine's clip feedback: loaded in the pending player, playing
            # once swapped in, then played to its end.
            n = channel[len(CLIP_CHANNEL_PREFIX):]
            clip = "channel_id %s\nfile_name clip01.mxf\nframe_rate 25\nmarkin 0\nmarkout 250\n" % n
            self.datagram("CLIPLOADED %s P 1" % n)
            self.datagram(clip + "play_mode pending playing\ncurrent_position 0\n")
            self.item_stats(ncs, [("A1", "PLAY")])
            self.datagram(clip + "play_mode scrubbing EOF\ncurrent_position 250\n")
            stats = self.item_stats(ncs, [("A1", "PLAY"), ("A1", "PLAYED")])
            self.assertLess(stats.index(("A1", "PLAY")), stats.index(("A1", "PLAYED")))
            play = [m for m in self.received_item_stats(ncs) if m.get("status") == "PLAY"][0]
            for field, value in (("roID", "RO1"), ("storyID", "A"), ("itemID", "A1"), ("objID", "OA1"),
                                 ("itemChannel", "A"), ("mosID", "tollary.mos"), ("ncsID", "NCS1")):
                self.assertEqual(play.get(field), value, play)
            self.assertRegex(play.get("time", ""), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
            # The texts came from the status code map, filled in as used.
            codes = self.get(c, 6, "/scheduler/healthboard/status_code_map", "element_played")
            for key, text in (("element_playing", "PLAY"), ("element_played", "PLAYED")):
                self.assertIn("<%s>%s</%s>" % (key, text, key), codes)
        finally:
            c.close()
        ncs.send(json.dumps({"id": 2, "cmd": "quit"}))
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())

    test_items_are_reported_not_ready_then_ready = None


if __name__ == "__main__":
    main()
