#!/usr/bin/python3
"""End-to-end test of the carousel: the real scheduler plays three `set`
entries of a second each round and round; a Pennork client on the control
port watches the marks the carousel writes, pauses it through its marking
attribute, names the entry to play next and lets it continue."""

import time
import xml.etree.ElementTree as ET

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase

NAMES = ["a", "b", "c"]
CAROUSEL = "/logic/init/c"


def entry(name):
    return ('<set name="%s" exposure="carousel" duration="00:00:01:00">'
            '<path>/state/carousel/%s</path><value>%s ran</value></set>' % (name, name, name))


class CarouselTest(ClientCase):
    def setUp(self):
        super().setUp()
        text = document(self.port, "  <state><carousel/></state>\n")
        text = text.replace('<entry name="init"/>',
                            '<entry name="init"><carousel name="c">%s</carousel></entry>'
                            % "".join(entry(n) for n in NAMES))
        self.start_with_client(text)

    def carousel(self):
        return ET.fromstring(self.ask("get %s" % CAROUSEL)[0])

    def runs(self, node=None):
        node = self.carousel() if node is None else node
        return {n: int(node.find("./set[@name='%s']" % n).get("runs") or "0") for n in NAMES}

    def set_attribute(self, key, value):
        self.ask("set attribute %s %s %s" % (CAROUSEL, key, value))

    def test_marks_follow_the_entries_and_the_tree_steers_the_carousel(self):
        # Running: the active mark, the run counts and the feedback move.
        seen = set()

        def round_played():
            node = self.carousel()
            active = node.get("active_exposure")
            if active:
                seen.add(active)
                entry = node.find("./set[@name='%s']" % active)
                self.assertEqual(entry.get("carousel_status"), "run")
            return len(seen) == 3 and all(r >= 1 for r in self.runs(node).values())

        self.until("a round of all three", round_played)
        self.assertEqual(self.carousel().get("status"), "good: ")
        self.assertEqual(self.ask("get /state/carousel/b")[0], '<entry name="b">b ran</entry>')

        # "none" pauses: the entry that plays ends, nothing follows.
        self.set_attribute("exposure", "none")

        def settled():
            before = self.runs()
            time.sleep(2.5)
            return before == self.runs()

        self.until("the pause", settled)
        paused = self.carousel()
        before = self.runs(paused)
        last = paused.get("active_exposure")
        following = NAMES[(NAMES.index(last) + 1) % 3]
        target = NAMES[(NAMES.index(last) + 2) % 3]

        # The entry named next plays first when "carousel" continues.
        self.set_attribute("schedule_next_exposure", target)
        self.set_attribute("exposure", "carousel")
        node = self.until("the named entry", lambda: (lambda n: n if self.runs(n)[target] > before[target] else None)(
            self.carousel()))
        self.assertEqual(self.runs(node)[following], before[following])
        self.assertIn(node.get("schedule_next_exposure"), ("", None))
        # And the carousel goes on from there.
        self.until("the entry after it", lambda: self.runs()[last] > before[last])
        self.until("the one after that", lambda: self.runs()[following] > before[following])
        self.assertNotIn("AddressSanitizer", self.scheduler.stderr())


if __name__ == "__main__":
    support.main()
