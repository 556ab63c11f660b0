#!/usr/bin/python3
"""End-to-end tests of handlers that work in pieces while another client
writes, over Pennork: the entry that a large copy or XML import makes
appears with its value. A client that sees it appear and writes to it at
once writes to the finished entry, and its write stands."""

import signal
import xml.etree.ElementTree as ET

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_e2e import PennorkCase

# Large enough that the copy is made on the pool and the import parsed
# there, far longer than a client takes to answer an event.
ENTRIES = 150000
IMPORTED = 100000


def source():
    return "<src>" + "".join('<entry name="e%d"/>' % k for k in range(ENTRIES)) + "</src>"


def imported_text():
    """The import's text, escaped as the element's own text."""
    inner = "<doc>" + "".join('<entry name="i%d" v="%d"/>' % (k, k) for k in range(IMPORTED)) + "</doc>"
    return inner.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class NewTargetTest(PennorkCase):
    body = ("  " + source() + "<dst/><work>"
            '<copy name="big"><from>/src</from><to>/dst/newK</to></copy>'
            '<markupio name="imp" entry="/dst/newM">' + imported_text() + "</markupio></work>\n")

    def write_on_appearing(self, logic, target, done):
        """Runs `logic`; on the event of `target` appearing, another client
        sets an attribute of it. Then waits for the log line `done` and
        returns `target` as `get` answers it to depth 0."""
        watcher = self.connect()
        writer = self.connect("noevents")
        self.assertEqual(writer.reply("2 schedule %s {0} {0} {0} {0}" % logic), ["2", "ok"])
        watcher.until(lambda m: m[0] == "*" and m[2:3] == [target])
        self.assertEqual(writer.reply("3 set attribute %s mark client" % target), ["3", "ok", "client"])
        self.scheduler.wait_for(done)
        reply = writer.reply("4 get %s 0" % target)
        self.assertEqual(reply[:2], ["4", "ok"], reply)
        return ET.fromstring(reply[2])

    def stop(self):
        self.scheduler.signal(signal.SIGINT)
        self.assertEqual(self.scheduler.wait(), 0, self.scheduler.stderr()[-3000:])

    def test_a_copy_to_a_new_entry_appears_with_the_copy(self):
        got = self.write_on_appearing("/work/big", "/dst/newK", r"Copied from: /src to: /dst/newK|another writer")
        self.assertEqual(got.get("mark"), "client")
        self.assertEqual(got.text, "%d element, 0 text" % ENTRIES)
        self.assertNotIn("another writer", self.scheduler.stderr())
        self.stop()

    def test_an_import_into_a_new_entry_appears_with_its_element(self):
        got = self.write_on_appearing("/work/imp", "/dst/newM", r"evnt /dst/newM/doc[^\n]*|another writer")
        self.assertEqual(got.get("mark"), "client")
        self.assertEqual(got.text, "1 element, 0 text")
        self.assertNotIn("another writer", self.scheduler.stderr())
        self.stop()


if __name__ == "__main__":
    support.main()
