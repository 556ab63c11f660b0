#!/usr/bin/python3
"""The whole system on air: examples/full.xml in the real scheduler with
the peers of tests/peers/start_all.py (the newsroom system over the npm
MOS library, MOS_PEER_NODE_MODULES; the fake render engine; the
scrolling-ticker service), the document's ports replaced by the peers'
and by free ones for the server's own listeners.

A show, as a user would see it:
  1. the newsroom system sends a running order of two stories with
     graphics and a clip; it becomes a playlist (read over Pennork, its
     feed over HTTP); the video server's clip list is there;
  2. the playlist is activated on the studio profile over HTTP; the
     channel state follows over STOMP (python3-stomp), and the newsroom
     system gets READY for its items;
  3. the automation takes the first graphic over VDCP (TCP) and the clip
     by the take line (a P-Bus recall over TCP and a story on the serial
     story line, a pty, reach the tree too): the engine gets the
     graphic's command and the clip's play; the as-run lines (of the
     element dispatch for the graphic, of the video handler for the
     clip), the as-run logger's entries of both and the clip player's
     channel state land in the tree; the newsroom system gets PLAY then
     PLAYED from the clip states the engine reports;
  4. the carousel and the ticker run (operator actions over HTTP): the
     carousel's entries play, the ticker service gets the headlines; a
     take on the virtual timecode clock (phantomclock, its timecode fed
     by the action's test samples, no real time of day) runs; the
     operation actions sweep an old log away, send an element change
     alert and compute a time gap;
  5. the newsroom system changes the story on air: the playlist follows,
     the graphic on air keeps its node;
  6. SIGINT: exit 0, no sanitizer report, the document written back.
The clip runs through the `video` handler, whose /logic/video/run plays
it on the clip player that the channel's execution group names (the
studio's A/clips/video), the player healthboard follows for PLAY/PLAYED.

The byte logs of the peers (the engine's requests, the ticker service's
lines, every line of the newsroom system) and the server's output are
kept in show_e2e_logs/ of the working folder (the build tree's tests/
under ctest), one folder per case, replaced by each run.

A second case runs the document idle for a minute with the peers up and
finds no line at level 20 or graver in the log."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
from xml.etree import ElementTree

import stomp

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import CAPABILITIES, Client

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PEERS = os.path.join(SOURCE, "tests", "peers")
sys.path.insert(0, PEERS)
import start_all  # noqa: E402

EXAMPLE = os.path.join(SOURCE, "examples", "full.xml")
PROFILE = "/config/profiles/studio"
PROFILE_DESTINATION = "/state/profile/" + urllib.parse.quote(PROFILE, safe="")
CLIP_CHANNEL_PREFIX = "RENDERER*BACK_LAYER*VIDEO*CLIPIN*"
GRAPHIC_COMMAND = "RENDERER*FRONT_LAYER SET_OBJECT SCENE*graphics"
# A log line and its level: "YYYY-MM-DD HH:MM:SS.mmm LEVEL message".
LOG_LEVEL = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ +(\d+) ")


def id8(text):
    return (text.encode() + b" " * 8)[:8].hex()


class listener(stomp.ConnectionListener):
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


class ShowCase(Case):
    def setUp(self):
        super().setUp()
        modules = os.environ.get("MOS_PEER_NODE_MODULES", "")
        self.assertTrue(os.path.isdir(os.path.join(modules, "@mos-connection", "connector")),
                        "MOS_PEER_NODE_MODULES names no installed MOS library: %r" % modules)
        self.logs = os.path.join(os.getcwd(), "show_e2e_logs", self._testMethodName)
        shutil.rmtree(self.logs, ignore_errors=True)
        os.makedirs(self.logs)
        self.listen = {name: free_port() for name in start_all.LISTENERS}
        while len(set(self.listen.values())) < len(self.listen):
            self.listen = {name: free_port() for name in start_all.LISTENERS}
        # The serial devices' ptys where the document names them: data/,
        # relative to the server's folder.
        self.peers = start_all.Peers(self.logs, self.listen["gateway_lower"], self.listen["gateway_upper"],
                                     need_newsroom=True, devices=os.path.join(self.dir, "data"))
        self.addCleanup(self.peers.stop)
        ports = dict(self.peers.ports)
        ports.update({start_all.LISTENERS[name]: port for name, port in self.listen.items()})
        with open(EXAMPLE, encoding="utf-8") as f:
            self.write_doc(start_all.localize(f.read(), ports))
        # The document's database, relative to the server's folder.
        start_all.make_database(os.path.join(self.dir, "data", "database.sqlite"))
        self.client = None
        self.serial = 1

    def tearDown(self):
        if self.client:
            self.client.close()
        for p in self.processes:
            for path in (p.stdout_path, p.stderr_path):
                if os.path.exists(path):
                    shutil.copy(path, os.path.join(self.logs, "scheduler-" + os.path.basename(path)))
        for name in self.log_files():
            shutil.copy(os.path.join(self.data, name), self.logs)
        super().tearDown()

    def start_show(self):
        self.scheduler = self.start(["-a", self.data, self.doc])
        self.scheduler.running()
        self.scheduler.wait_for(r"Gateway started\.", source=self.sources)
        self.client = Client(self, self.listen["twiglet"])
        self.assertEqual(self.client.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        # The newsroom system is up once the gateway has asked it for its
        # running orders on its own connection.
        self.assertTrue(self.peers.ncs.line('"PrimaryConnected":true', WAIT), self.ncs_lines())
        self.assertTrue(self.peers.ncs.line('"event":"roReqAll"', WAIT), self.ncs_lines())

    def sources(self):
        return self.scheduler.stderr() + self.scheduler.stdout() + self.log_text()

    def ncs_lines(self):
        self.peers.ncs.drain()
        return "\n".join(self.peers.ncs.seen[-40:])

    def ask(self, line):
        self.serial += 1
        reply = self.client.reply("%d %s" % (self.serial, line))
        self.assertEqual(reply[1], "ok", reply)
        return "".join(reply[2:])

    def get(self, path, needle):
        """`get path` once its text holds needle."""
        text = None
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            self.serial += 1
            reply = self.client.reply("%d get %s" % (self.serial, path))
            text = "".join(reply[2:])
            if reply[1] == "ok" and needle in text:
                return text
            time.sleep(0.1)
        self.fail("get %s: no %r in %r\n%s" % (path, needle, text, self.scheduler.stderr()[-4000:]))

    def until(self, done, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if done():
                return
            time.sleep(0.05)
        self.fail("never %s; engine got %r\n%s" % (what, self.peers.engine_commands()[-30:],
                                                   self.scheduler.stderr()[-4000:]))

    def http(self, method, path, body=None, content_type=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.listen["webhall"], path),
                                         data=body.encode() if body is not None else None, method=method)
        if content_type:
            request.add_header("Content-Type", content_type)
        with urllib.request.urlopen(request, timeout=WAIT) as answer:
            return answer.status, answer.read().decode()

    def item_stats(self, wanted):
        """The (item, status) pairs of the roItemStat messages the newsroom
        system received, once every pair of `wanted` was among them."""
        deadline = time.monotonic() + WAIT
        seen = []
        while time.monotonic() < deadline:
            self.peers.ncs.drain()
            received = "".join(json.loads(line).get("message", "") for line in self.peers.ncs.seen
                               if '"event":"rawMessage"' in line and '"type":"recieved"' in line)
            seen = [(dict(re.findall(r"<(\w+)>([^<]*)</\1>", m.group(0))).get("itemID"),
                     dict(re.findall(r"<(\w+)>([^<]*)</\1>", m.group(0))).get("status"))
                    for m in re.finditer(r"<mos>(?:(?!</mos>).)*<roItemStat>.*?</mos>", received, re.S)]
            if set(wanted) <= set(seen):
                return seen
            time.sleep(0.1)
        self.fail("roItemStat seen: %r\n%s" % (seen, self.scheduler.stderr()[-4000:]))

    def as_run_entry(self, path):
        """The as-run logger's entry in the tree, once it is the one of the
        element at path: a JSON object."""
        text = self.get("/state/as_run/entry", '&quot;%s&quot;' % path)
        entry = json.loads(ElementTree.fromstring(text).text)
        self.assertIn(path, (entry.get("element"), entry.get("video")), entry)
        return entry

    def ncs(self, command):
        self.peers.ncs.send(json.dumps(command))
        reply = self.peers.ncs.line(r'^\{"id":%d,' % command["id"], WAIT)
        self.assertTrue(reply and '"OK"' in reply, "%r\n%s" % (reply, self.ncs_lines()))

    def vdcp(self, *steps):
        out = subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "vdcp_automation.py"), "--tcp",
                              "127.0.0.1:%d" % self.listen["vdcp_link"]] + list(steps),
                             capture_output=True, text=True, timeout=WAIT)
        with open(os.path.join(self.logs, "vdcp.log"), "a") as f:
            f.write(out.stdout + out.stderr)
        return out.stdout + out.stderr

    def take_line(self, line):
        with connect(self.listen["cuewatch"]) as s:
            s.sendall(line.encode() + b"\n")
            data = b""
            s.settimeout(WAIT)
            while b"\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        with open(os.path.join(self.logs, "take-line.log"), "ab") as f:
            f.write(b"> " + line.encode() + b"\n< " + data)
        return data.decode().strip()


class ShowTest(ShowCase):
    def test_a_show_runs_end_to_end(self):
        stomp_conn = stomp.Connection([("127.0.0.1", self.listen["stomp_host"])], heartbeats=(0, 0))
        feed = listener()
        stomp_conn.set_listener("", feed)
        self.start_show()
        deadline = time.monotonic() + WAIT
        while True:
            try:
                stomp_conn.connect(wait=True)
                break
            except stomp.exception.ConnectFailedException:
                self.assertLess(time.monotonic(), deadline, "no STOMP server")
                time.sleep(0.2)
        self.addCleanup(stomp_conn.disconnect)
        # A log of long ago, for the log sweep of step 4.
        old_log = os.path.join(self.data, "qtol-20200101.log")
        with open(old_log, "w") as f:
            f.write("2020-01-01 00:00:00.000 50 An old log.\n")
        stomp_conn.subscribe(PROFILE_DESTINATION, id="feed")

        # 1. The running order becomes a playlist.
        self.ncs({"id": 1, "cmd": "roCreate", "ro": "RO1", "slug": "Evening news", "stories": [
            {"id": "A", "items": ["A1", {"id": "A2", "video": "clip01", "channel": "A"}]},
            {"id": "B", "items": ["B1"]}]})
        playlist = self.get("/storage/playlists/RO1", 'name="B1"')
        self.assertIn("/external/quenbydb/elements/OA1", playlist)
        self.assertIn("clip01.mxf", playlist)
        # Its feed over HTTP.
        status, body = self.http("GET", "/element_collection/storage/playlists/RO1")
        self.assertEqual(status, 200, body)
        self.assertIn("<feed", body)
        # The video server's port and clip list, read at start.
        self.get("/scheduler/video_server/clips", "clip1")

        # 2. Activated on the studio profile over HTTP; the channel state
        # over STOMP; READY to the newsroom system.
        base = "http://127.0.0.1:%d" % self.listen["webhall"]
        status, body = self.http("PUT", "/activation/storage/playlists/RO1",
                                 '<playlistactivation xmlns:plexo="http://www.morvane.com/schema/plexo/atom">'
                                 "<plexo:active_on_profile>%s/profiles/studio</plexo:active_on_profile>"
                                 "</playlistactivation>" % base,
                                 "application/vnd.morvane.playlistactivation+xml")
        self.assertEqual(status, 202, body)
        self.get("/storage/playlists/RO1/active_profile", PROFILE)
        self.assertTrue(feed.wait(lambda ms: any("<title>A</title>" in m.body for m in ms)),
                        [m.body for m in feed.messages])
        self.item_stats([("A1", "READY"), ("B1", "READY")])

        # 3. The graphic over VDCP: cued (PLAY CUE), then played.
        got = self.vdcp("frame=2024" + id8("OA1"), "recv=1", "frame=1001", "recv=1")
        self.assertEqual([line for line in got.splitlines() if line.startswith("recv ")], ["recv 04", "recv 04"], got)
        self.get("/state/as_run/last", "Running: take on /external/quenbydb/elements/OA1")
        graphic = self.as_run_entry("/external/quenbydb/elements/OA1")
        self.assertEqual((graphic["command"], graphic["element_id"], graphic["as_run_log_type"]),
                         ("take", "OA1", "element"), graphic)
        self.until(lambda: GRAPHIC_COMMAND in self.peers.engine_commands(), "got the graphic")
        self.assertTrue(feed.wait(lambda ms: any("state:layer" in m.body for m in ms)),
                        [m.body for m in feed.messages][-3:])
        # The clip by the take line: through the video handler (its as-run
        # line and entry), on the clip player of channel A.
        self.assertEqual(self.take_line("take A2"), "OK")
        self.get("/state/as_run/last", "Running: take on /storage/playlists/RO1/elements/A/A2")
        clip_entry = self.as_run_entry("/storage/playlists/RO1/elements/A/A2")
        self.assertEqual((clip_entry["command"], clip_entry["element_id"], clip_entry["as_run_log_type"]),
                         ("take", "A2", "video"), clip_entry)
        self.assertRegex(clip_entry["timestamp"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
        self.until(lambda: any(c.endswith("*PENDING*CONTROL SWAP") for c in self.peers.engine_commands()),
                   "swapped the clip in")
        commands = self.peers.engine_commands()
        named = [c for c in commands if '*PENDING*NAME SET "<clip_root>clip01.mxf|' in c]
        self.assertEqual(len(named), 1, commands)
        channel = named[0].split("*PENDING*")[0]
        self.assertIn(channel + "*PENDING*CONTROL PLAY", commands)
        n = channel[len(CLIP_CHANNEL_PREFIX):]
        clip = "channel_id %s\nfile_name clip01.mxf\nframe_rate 25\nmarkin 0\nmarkout 250\n" % n
        self.peers.datagram("CLIPLOADED %s P 1" % n)
        self.peers.datagram(clip + "play_mode pending playing\ncurrent_position 0\n")
        self.item_stats([("A2", "PLAY")])
        # The clip player's state of the channel.
        self.get("/state/video_playout/clips/channels/%s/clipname" % n, "clip01")
        self.peers.datagram(clip + "play_mode scrubbing EOF\ncurrent_position 250\n")
        stats = self.item_stats([("A2", "PLAY"), ("A2", "PLAYED")])
        self.assertLess(stats.index(("A2", "PLAY")), stats.index(("A2", "PLAYED")))

        # The devices: a P-Bus recall over TCP, a story from the
        # automation's serial line (its pty).
        with connect(self.listen["pbus"]) as s:
            s.sendall(b"R0000010A3\r\n")
            self.get("/state/pbus/last_recalled", "/config/pbus/recalls/0A3")
        self.get("/scheduler/storyport", 'status="good"')
        self.get("/scheduler/smartport", 'status="good')
        out = subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "story_automation.py"), "--serial",
                              os.path.join(self.dir, "data", "storyport-automation.tty"),
                              "frame=AS\\r-1\\r1\\rHeadlines\\r\\rSUPERL3-Anna/Reporter\\r"],
                             capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        with open(os.path.join(self.logs, "story-line.log"), "a") as f:
            f.write(out.stdout + out.stderr)
        self.assertIn("Anna", self.get("/data/cg/news/story_1", "Anna"))

        # 4. The carousel and the ticker, started by operator actions.
        for action in ("start_carousel", "start_ticker"):
            status, body = self.http("POST", "/actions/" + action, "")
            self.assertLess(status, 300, body)
        for name in ("one", "two"):
            self.get("/state/carousel/" + name, "shown")
        self.assertRegex(self.ask("get /logic/init/carousel 0"), r'active_exposure="(one|two|three)"')
        self.until(lambda: "Rain and wind tonight" in open(self.peers.ticker_log, errors="replace").read(),
                   "fed the ticker")
        # The timecode-triggered take: the action's clock passes the take's
        # begin on its own test samples.
        status, body = self.http("POST", "/actions/timecode_take", "")
        self.assertLess(status, 300, body)
        self.get("/state/timecode_take", "taken at 10:00:00:05")
        # The operation actions: the log sweep (nothing of today's logs
        # goes), an element change alert, the time filters.
        for action in ("sweep_logs", "announce_graphics", "time_to_show"):
            status, body = self.http("POST", "/actions/" + action, "")
            self.assertLess(status, 300, body)
        self.until(lambda: not os.path.exists(old_log), "swept the old log")
        self.assertTrue(self.log_files(), "the sweep removed today's log")
        self.get("/state/element_changes/modified", "/storage/graphics")
        self.assertRegex(self.get("/state/time_to_show", "</"), r">\d+</")

        # 5. The story on air changes: the graphic taken keeps its node.
        self.ask("set attribute /storage/playlists/RO1/elements/A/A1 on_air_mark kept")
        self.ncs({"id": 2, "cmd": "replaceItems", "ro": "RO1", "story": "A", "item": "A2", "items": ["A3"]})
        story = self.get("/storage/playlists/RO1/elements/A", 'name="A3"')
        self.assertNotIn('name="A2"', story)
        self.assertIn('on_air_mark="kept"', story)

        # 6. SIGINT: the document is written back.
        self.client.close()
        self.client = None
        self.scheduler.signal(signal.SIGINT)
        self.assertEqual(self.scheduler.wait(), 0, self.scheduler.stderr()[-4000:])
        for report in ("AddressSanitizer", "LeakSanitizer", "runtime error:"):
            self.assertNotIn(report, self.scheduler.stderr())
        written = read_bytes(self.doc).decode()
        self.assertIn('on_air_mark="kept"', written)
        self.assertIn("Evening news", written)
        subprocess.run(["xmllint", "--noout", self.doc], check=True)

    def test_an_idle_minute_logs_nothing_at_level_20_or_graver(self):
        self.start_show()
        # The gateway has made its connections: from here on the server is idle.
        self.get("/state/started", "The initial logic ran.")
        start = len(self.log_text())
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.assertIsNone(self.scheduler.process.poll(), self.scheduler.stderr()[-4000:])
            time.sleep(1)
        idle = self.log_text()[start:]
        grave = [line for line in idle.splitlines()
                 if LOG_LEVEL.match(line) and int(LOG_LEVEL.match(line).group(1)) <= 20]
        self.assertEqual(grave, [])
        self.scheduler.signal(signal.SIGINT)
        self.assertEqual(self.scheduler.wait(), 0, self.scheduler.stderr()[-4000:])

    def test_the_peers_script_prints_its_ports_writes_the_document_and_stops_on_sigint(self):
        logs = os.path.join(self.dir, "peers")
        copy = os.path.join(self.dir, "full.xml")
        database = os.path.join(self.dir, "db", "database.sqlite")
        script = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(PEERS, "start_all.py"), "--logs", logs, "--write", copy,
             "--database", database, "--devices", os.path.join(self.dir, "dev"),
             "--gateway-ports", "%d,%d" % (free_port(), free_port())],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ports = json.loads(script.stdout.readline())
            for name in ("engine", "ticker", "mvcp", "preview", "ncs_lower", "ncs_upper"):
                with connect(ports[name]):
                    pass
            with open(copy, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("<port>%d</port>" % ports["engine"], text)
            self.assertIn("http://127.0.0.1:%d/service" % ports["preview"], text)
            self.assertIn("<remote_lower_port>%d</remote_lower_port>" % ports["ncs_lower"], text)
            self.assertNotIn(">6100<", text)
            for name in ("storyport.tty", "storyport-automation.tty", "smartport.tty", "smartport-controller.tty"):
                self.assertTrue(os.path.exists(os.path.join(self.dir, "dev", name)), name)
            # The server's own listeners keep theirs.
            self.assertIn("<port>8594</port>", text)
            done = subprocess.run(["/usr/bin/sqlite3", database, "SELECT count(*) FROM plakat_data;"],
                                  capture_output=True, text=True, timeout=WAIT)
            self.assertGreater(int(done.stdout), 0, done.stderr)
            # Standard input goes to the newsroom system.
            script.stdin.write(json.dumps({"id": 4, "cmd": "status"}) + "\n")
            script.stdin.flush()
            deadline = time.monotonic() + WAIT
            while '{"id":4,' not in read_bytes(os.path.join(logs, "ncs.jsonl")).decode():
                self.assertLess(time.monotonic(), deadline, "the newsroom system never answered")
                time.sleep(0.1)
            script.send_signal(signal.SIGINT)
            self.assertEqual(script.wait(WAIT), 0)
            for name in ("engine", "ticker", "mvcp", "preview", "ncs_lower"):
                with self.assertRaises(OSError, msg=name):
                    socket.create_connection(("127.0.0.1", ports[name]), timeout=WAIT).close()
        finally:
            if script.poll() is None:
                script.kill()
                script.wait()
            script.stdin.close()
            script.stdout.close()


if __name__ == "__main__":
    support.main()
