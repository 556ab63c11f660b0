#!/usr/bin/python3
"""End-to-end tests of the timecode handlers in the real scheduler: an
avpcl element fed by a simulated card (TOLLARY_AVPCL_SIMULATOR) runs its
child at its begin and writes the timecode text of a framepulse clock on
the same card; under faketime with TZ pinned, a phantomclock child runs at
a local time of day."""

import glob
import os
import signal
import xml.etree.ElementTree as ET

from e2e_support import *  # noqa: F401,F403

EMPTY_LOGIC = '  <logic><entry name="init"/></logic>\n'


def entry_name(element):
    return element.get("name") or element.tag


def find_entry(root, path):
    node = root
    for part in path.strip("/").split("/"):
        node = next((c for c in node if entry_name(c) == part), None)
        if node is None:
            return None
    return node


class TimecodeCase(Case):
    def run_document(self, handlers, logic, effect, env=None):
        text = document(self.port)
        self.assertIn(EMPTY_LOGIC, text)
        text = text.replace("<entry>\n", '<entry format="2">\n', 1)
        text = text.replace("</scheduler>", handlers + "</scheduler>", 1)
        self.write_doc(text.replace(EMPTY_LOGIC, logic))
        p = self.start(["-a", self.data, "-l", "80", self.doc], env=env)
        p.running()
        match = p.wait_for(effect, timeout=60)
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0, p.stderr())
        return match, p.stderr(), ET.fromstring(read_bytes(self.doc))

    def text(self, root, path):
        node = find_entry(root, path)
        self.assertIsNotNone(node, path)
        return "".join(node.itertext())


class AvpclTimecodeTest(TimecodeCase):
    def test_a_card_runs_a_child_at_its_begin_and_its_clock_gives_the_text(self):
        cards = os.path.join(self.dir, "cards.txt")
        with open(cards, "w") as f:
            # 25 words a second from 10:00:00:00 for 30 s, on the mixed register.
            f.write("card port=4096 version=5.12 board=0 rate=37 interval_ms=40\n")
            f.write("words port=4096 flags=1 from=10000000 count=750\n")
        handlers = (
            '<handler type="avpcl" name="avpcl"><port>0</port></handler>'
            '<handler type="framepulse" name="studio"><avpcl_port>0</avpcl_port></handler>'
        )
        logic = """
  <logic><entry name="init">
    <avpcl name="show">
      <set name="take" begin="10:00:10:00"><path>/state/take</path><value><timecode>studio</timecode></value></set>
    </avpcl>
  </entry></logic>
"""
        match, err, root = self.run_document(
            handlers, logic, r'evnt /state/take/_ = "([^"]*)" inserted',
            env={"TOLLARY_AVPCL_SIMULATOR": cards})
        # The clock on the same card shows where the take ran: at its begin
        # (a frame or two later, for the hand-off to the engine thread).
        self.assertRegex(match.group(1), r"^10:00:1[01]:\d\d$")
        self.assertIn("[0x1000]: AV-PCL card open", err)
        self.assertIn("AV-PCL is using time code register: 'MIXED' as preferred timecode signal.", err)
        self.assertIn("TC 10:00:10:00: /logic/init/show/take", err)
        self.assertEqual(self.text(root, "/state/take"), match.group(1))
        self.assertIn("[0x1000]: AV-PCL card closed", err)

    def test_without_a_simulator_file_there_is_no_card(self):
        handlers = '<handler type="avpcl" name="avpcl"><port>0</port></handler>'
        match, err, root = self.run_document(
            handlers, EMPTY_LOGIC, r"\[0x1000\]: pcl hardware not found",
            env={"TOLLARY_AVPCL_SIMULATOR": ""})
        self.assertNotIn("AV-PCL card open", err)


class PhantomclockFaketimeTest(TimecodeCase):
    def test_a_child_runs_at_a_local_time_of_day(self):
        # The library itself, preloaded: the faketime wrapper would stand
        # between the test and the program's signals.
        libraries = glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")
        if not libraries:
            self.skipTest("faketime is not installed (scripts/install-deps)")
        handlers = ('<handler type="phantomclock" name="phantomclock">'
                    "<realtime_test>yes</realtime_test></handler>")
        logic = """
  <logic><entry name="init">
    <phantomclock name="evening">
      <set name="take" begin="18:00:00:00"><path>/state/evening</path><value>taken</value></set>
    </phantomclock>
  </entry></logic>
"""
        env = {
            "LD_PRELOAD": libraries[0],
            # Starts at this local time and runs on: 10 s before the take.
            "FAKETIME": "@2026-03-02 17:59:50",
            # UTC+2 (TZ's sign is POSIX's): the local time is not the UTC one.
            "TZ": "Etc/GMT-2",
            # The engine's deadlines keep the real monotonic clock.
            "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            # libfaketime is preloaded ahead of the sanitizer runtime.
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
        }
        match, err, root = self.run_document(
            handlers, logic, r'evnt /state/evening/_ = "taken" inserted', env=env)
        self.assertIn("TC 18:00:00:00: /logic/init/evening/take", err)
        self.assertEqual(self.text(root, "/state/evening"), "taken")


if __name__ == "__main__":
    main()
