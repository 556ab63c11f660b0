#!/usr/bin/python3
"""End-to-end test of hostile serial peers: the real scheduler at its
default log level with an SRC-8 `gpi` box, a `smartport` controller, a
`pbus` controller and a `storyport` automation line, each on a socat pty
pair, each fed a flood of junk or refused input and then one good command
whose effect shows that the flood was read. The log may grow by less than
one byte per hostile byte (one line per run of junk, refused input at most
a line a second); the figures are printed as "log bytes per input byte"."""

import os
import sys
import time

from e2e_support import *
from pennork_client import CAPABILITIES, Client

# Each flood: (name, hostile bytes, the good command after them).
FLOODS = [
    ("gpi", b"x" * 20000, b"-xx01"),
    ("smartport", b"Z\r\n" * 7000, b"M\\marker\\\\\r\n"),
    ("pbus", b"Lz\r" * 7000, b"R0000010A3\r"),
    ("storyport", b"\x02\x03" * 10000, b"\x02AS\r-1\rmarker\rmarker\r\r\x03"),
]

LOGIC = ('<sys><entry name="gpi"><entry name="ADR01"><log name="seen">gpi marker came</log></entry></entry></sys>'
         '<config><pbus><log name="on_recall">pbus marker came</log></pbus></config>')


class DeviceFloodTest(Case):
    def setUp(self):
        super().setUp()
        self.clients = []
        self.far = {}
        dev = {}
        for name, _, _ in FLOODS:
            dev[name], self.far[name] = self.pty_pair(name + "-dev", name + "-far")
        self.control = free_port()
        handlers = (
            '<handler type="twiglet" name="twiglet"><port>%d</port></handler>'
            '<handler type="log" name="log"><phase>run</phase></handler>'
            '<handler type="gpi" name="gpi"><port>%s</port></handler>'
            '<handler type="smartport" name="smartport"><port>%s</port><base>/data/cg</base></handler>'
            '<handler type="pbus" name="pbus"><port>%s</port></handler>'
            '<handler type="storyport" name="storyport"><port>%s</port><directory>/data/cg/news</directory>'
            "</handler>" % (self.control, dev["gpi"], dev["smartport"], dev["pbus"], dev["storyport"]))
        self.write_doc('<?xml version="1.0" encoding="UTF-8"?>\n<entry><scheduler><crashtrail_server_port>%d'
                       "</crashtrail_server_port>%s</scheduler><logic><entry name=\"init\"/></logic>%s<data/>"
                       "</entry>\n" % (self.port, handlers, LOGIC))
        self.scheduler = self.start(["--no-persist", "-a", self.data, self.doc])
        self.scheduler.running()
        # The last line of the start: later lines are the floods' own.
        self.scheduler.wait_for(r"Starting the crashtrail_server process", source=self.log_text)

    def tearDown(self):
        for c in self.clients:
            c.close()
        super().tearDown()

    def log_size(self):
        return sum(os.path.getsize(os.path.join(self.data, n)) for n in self.log_files())

    def write_far(self, name, data):
        fd = os.open(self.far[name], os.O_WRONLY | os.O_NOCTTY)
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view[:4096]):]
        finally:
            os.close(fd)

    def story_arrived(self, client):
        reply = client.reply("9 get /data/cg/news")
        return reply[1] == "ok" and "story_marker" in reply[2]

    def wait_for_marker(self, name):
        if name == "gpi":
            self.scheduler.wait_for(r"gpi marker came", source=self.log_text)
        elif name == "smartport":
            self.scheduler.wait_for(r"Set Directory: marker", source=self.log_text)
        elif name == "pbus":
            self.scheduler.wait_for(r"pbus marker came", source=self.log_text)
        else:
            client = Client(self, self.control)
            self.clients.append(client)
            self.assertEqual(client.reply("1 protocol pennork"), ["1"] + CAPABILITIES)
            deadline = time.monotonic() + WAIT
            while not self.story_arrived(client):
                if time.monotonic() > deadline:
                    self.fail("the story after the flood never came:\n" + self.log_text()[-3000:])
                time.sleep(0.1)

    def test_floods_of_junk_hardly_grow_the_log(self):
        figures = []
        for name, junk, good in FLOODS:
            before = self.log_size()
            self.write_far(name, junk + good)
            self.wait_for_marker(name)
            grown = self.log_size() - before
            figures.append((name, grown / len(junk)))
            sys.stderr.write("log bytes per input byte: %s %.4f (%d log bytes for %d input bytes)\n"
                             % (name, grown / len(junk), grown, len(junk)))
        for name, ratio in figures:
            self.assertLess(ratio, 1.0, "%s\n%s" % (name, self.log_text()[-3000:]))
        self.scheduler.signal(2)
        self.assertEqual(self.scheduler.wait(), 0, self.scheduler.stderr()[-3000:])
        self.assertNotIn("Sanitizer", self.scheduler.stderr())


if __name__ == "__main__":
    main()
