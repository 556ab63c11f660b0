#!/usr/bin/python3
"""End-to-end test of the Intelligent Interface server: the real scheduler
with a smartport handler on one end of a socat pty pair, driven by the
controller peer (tests/peers/cg_controller.py) on the other end; what the
commands did is read back over the control port (Pennork get)."""

import os
import subprocess

from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "cg_controller.py")

FOLDER = "/storage/shows/news/elements"


def page(name):
    """An element that records each command it runs as an attribute of
    /state/ii/p<name>."""
    return ('<set name="%s"><path create="yes">/state/ii/p%s</path>'
            "<attribute><var>command</var></attribute><value>yes</value></set>" % (name, name))


BODY = ('  <directory><shows><entry name="news.show">/storage/shows/news</entry></shows></directory>\n'
        '  <storage><shows><entry name="news"><entry name="element_path">%s</entry>'
        '<entry name="elements">%s%s</entry></entry></shows></storage>\n'
        '  <leaves><entry name="t"><entry name="plexo"/></entry></leaves>\n'
        '  <templates><entry name="5"><entry name="layers"><selector><ref>/leaves/t</ref></selector>'
        "</entry></entry></templates>\n" % (FOLDER, page("12"), page("17")))


def handler(device):
    return ('<handler type="smartport" name="smartport"><port>%s</port><baudrate>115200</baudrate>'
            "<element_path>%s</element_path><templates_lookup><entry>/templates</entry></templates_lookup>"
            "</handler>" % (device, FOLDER))


class SmartportTest(ClientCase):
    def setUp(self):
        super().setUp()
        self.dev, self.far = self.pty_pair()
        self.start_with_client(document(self.port, BODY).replace("</scheduler>", handler(self.dev) + "</scheduler>"))

    def controller(self, *steps):
        out = subprocess.run(["/usr/bin/python3", PEER, "--baud", "115200", self.far] + list(steps),
                             capture_output=True, text=True, timeout=120)
        if "error" in out.stdout + out.stderr:
            self.fail(out.stdout + out.stderr + self.link_trace())
        return out.stdout

    def link_trace(self):
        """What the scheduler's side saw, for a failed step: whether it
        still runs, and its handler's log lines (the bytes it read and the
        replies it queued, errors)."""
        code = self.scheduler.process.poll()
        lines = [line for line in self.scheduler.stderr().splitlines() if "smartport" in line or self.dev in line]
        return "\nscheduler %s; its smartport lines (last 40):\n%s" % (
            "running" if code is None else "ended with %s" % code, "\n".join(lines[-40:]))

    def test_a_controller_drives_the_show(self):
        self.until("good", lambda: self.attribute("/scheduler/smartport", "status") == "good")
        # M: the show directory.
        self.controller("line=M\\news\\\\", "expect=*%0d%0a")
        self.until("the directory", lambda: self.attribute("/scheduler/smartport", "status") == "good: directory news")
        self.assertEqual(self.get("/scheduler/smartport/directory").text, "news")
        self.assertEqual(self.get("/scheduler/smartport/path").text, FOLDER)
        # The keyboard: page 12, READ, XFER, then ESC.
        self.controller("keys=c1c2f8", "sleep=0.2", "keys=f9", "sleep=0.2", "keys=fe")
        self.until("read, take and out", lambda: self.attribute("/state/ii/p12", "out") == "yes")
        self.assertEqual(self.attribute("/state/ii/p12", "read"), "yes")
        self.assertEqual(self.attribute("/state/ii/p12", "take"), "yes")
        # V\5\3: the reply bytes 2A 56 5C 35 5C 5C 63 39 0D 0A; preread takes page 17.
        out = self.controller("line=V\\5\\3\\0\\2\\17\\0\\\\", "expect=*%0d%0a*V\\5\\\\c9%0d%0a")
        self.assertIn("recv", out)
        received = " ".join(line[5:] for line in out.splitlines() if line.startswith("recv "))
        self.assertTrue(received.endswith("2a 56 5c 35 5c 5c 63 39 0d 0a"), out)
        self.until("page 17 taken", lambda: self.attribute("/state/ii/p17", "take") == "yes")
        # W writes page 20 from template 5, U its second field (which also
        # refreshes the automatic description).
        self.controller("line=W\\20\\5\\hello\\world\\\\", "expect=*%0d%0a")
        self.until("element added", lambda: self.attribute("/scheduler/smartport", "status") == "good: element added")
        written = self.get(FOLDER + "/20")
        self.assertIsNotNone(written)
        self.assertEqual(written.get("template"), "5")
        self.assertEqual(written.get("description"), "hello\\world")
        self.controller("line=U\\20\\2\\there\\\\", "expect=*%0d%0a")
        self.until("field updated", lambda: self.attribute("/scheduler/smartport", "status") == "good: field updated")
        updated = self.get(FOLDER + "/20")
        self.assertEqual([i.text for i in updated.iter("item")], ["hello", "there"])
        self.assertIn("there", updated.get("description"))

if __name__ == "__main__":
    main()
