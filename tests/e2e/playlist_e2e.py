#!/usr/bin/python3
"""End-to-end test of the playlist monitor: a Pennork client of the real
scheduler activates a playlist, changes it and removes it; the playlist's
logic hooks (set elements) write what they were told into the tree."""

import re
import signal
import time
import xml.etree.ElementTree as ET

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import Client, ClientCase, encode
from twiglet_e2e import TwigletClient

# Hooks shared by every playlist activated with logic /hooks; each writes
# its variables below /state/hooks.
HOOKS = """  <hooks>
    <set name="on_item_added"><path>/state/hooks/added</path>
      <value><var>item_path</var>|<var>hook_call_count</var></value></set>
    <set name="on_item_attr_changed"><path>/state/hooks/attr_<var>attr_name</var></path>
      <value><var>item_path</var>|<var>attr_new_value</var></value></set>
    <set name="on_playlist_node_deleted"><path>/state/hooks/deleted</path>
      <value><var>playlist</var>|<var>profile</var>|<var>active_profile</var></value></set>
  </hooks>
"""

BODY = HOOKS + """  <state><fb/></state>
  <profiles><entry name="p1"/></profiles>
  <show><entry name="pl"><entry name="elements"><element name="a"/></entry></entry></show>
"""

LOGIC = """<entry name="playlist">
  <rundown_observer name="on"><action>activate</action><playlist>/show/pl</playlist>
    <profile>/profiles/p1</profile><logic>/hooks</logic></rundown_observer>
  <rundown_observer name="off"><action>deactivate</action><playlist>/show/pl</playlist></rundown_observer>
</entry>"""


class PlaylistMonitorTest(ClientCase):
    def setUp(self):
        super().setUp()
        text = document(self.port, BODY).replace('<entry name="init"/>', '<entry name="init"/>' + LOGIC)
        self.start_with_client(text)

    def text(self, path):
        """The flattened text of the entry (None while it is missing)."""
        reply = self.call("get %s" % path)
        if reply[1] != "ok":
            return None
        xml = reply[2]
        start = xml.find(">")
        end = xml.rfind("</")
        return "" if start < 0 or end < 0 or xml.endswith("/>") else xml[start + 1:end]

    def until_text(self, path, expected):
        """Waits until the text matches `expected` (a regular expression)."""
        deadline = time.monotonic() + WAIT
        seen = None
        while time.monotonic() < deadline:
            seen = self.text(path)
            if seen is not None and re.fullmatch(expected, seen):
                return seen
            time.sleep(0.05)
        self.fail("%s is %r, not %r" % (path, seen, expected))

    def run_logic(self, name, description):
        # The activation's item stays alive with its monitor, so its
        # feedback stays "running": the tree tells when it has run.
        reply = self.call("schedule /logic/playlist/%s /state/fb %s 50 {0}" % (name, description))
        self.assertEqual(reply[:3], [str(self.serial), "ok", "feedback"], reply)

    def test_activation_changes_hooks_and_removal(self):
        self.run_logic("on", "first")
        self.until_text("/show/pl/active_profile", "/profiles/p1")

        reply = self.call("insert /show/pl/elements/c last " + encode('<element name="c"/>'))
        self.assertEqual(reply[1], "ok", reply)
        # The count runs over every hook of the activation (the entries' own
        # state writes are attribute changes too).
        self.until_text("/state/hooks/added", r"/show/pl/elements/c\|[1-9][0-9]*")

        reply = self.call("set attribute /show/pl/elements/c color red")
        self.assertEqual(reply[1], "ok", reply)
        self.until_text("/state/hooks/attr_color", r"/show/pl/elements/c\|red")

        self.run_logic("off", "off")
        self.until_text("/show/pl/active_profile", "")

        # Active again, then the playlist goes: its own hook context tells.
        self.run_logic("on", "second")
        self.until_text("/show/pl/active_profile", "/profiles/p1")
        reply = self.call("delete /show/pl")
        self.assertEqual(reply[1], "ok", reply)
        self.until_text("/state/hooks/deleted", r"/show/pl\|/profiles/p1\|/profiles/p1")
        self.assertNotIn("Couldn't load plugin", self.scheduler.stderr())


# A playlist large enough that its activation (its entries' readiness
# being worked out) still runs when the test ends its monitor: a sanitized
# build needs 20,000 entries, a release build 50,000.
ENTRIES = 50000
LARGE = """  <state><profiles><entry name="main"/></profiles></state>
  <storage><entry name="playlist"><entry name="elements">%s</entry></entry></storage>
""" % "".join('<element name="e%d"/>' % i for i in range(ENTRIES))
ACTIVATE = ('<rundown_observer name="activate_playlist"><action>activate</action>'
            '<playlist>/storage/playlist</playlist><profile>/state/profiles/main</profile></rundown_observer>')
DEACTIVATE = '<rundown_observer><action>deactivate</action><playlist>/storage/playlist</playlist></rundown_observer>'


class PlaylistMonitorEndTest(ClientCase):
    """The initial logic activates a large playlist; its monitor ends while
    the activation runs (a stop, a reinitialisation, a deactivation): the
    entries' state, let go of in pieces, and their queued updates outlive
    the monitor. The server survives each end."""

    def setUp(self):
        super().setUp()
        # Told in advance: logging the tree's changes, which would tell it,
        # slows the activation down many times over.
        self.control = free_port()
        text = document(self.port, LARGE).replace('<entry name="init"/>', '<entry name="init">%s</entry>' % ACTIVATE)
        text = text.replace('<handler type="twiglet" name="twiglet"><port>0</port>',
                            '<handler type="twiglet" name="twiglet"><port>%d</port>' % self.control)
        self.write_doc(text)
        # Persisting: a stop writes the document back.
        self.scheduler = self.start(["-a", self.data, self.doc])
        self.scheduler.running()
        self.client = Client(self, self.control)
        self.assertEqual(self.client.reply("1 protocol pennork noevents")[1], "protocol")
        self.serial = self.first_serial

    def until_activation_runs(self):
        """Until the first entry's readiness is written (its update has
        run) while the last one's is not yet: updates are still queued."""
        elements = "/storage/playlist/elements/"
        self.until("the first entry's readiness written",
                   lambda: self.attribute(elements + "e0", "available") is not None)
        self.assertIsNone(self.attribute(elements + "e%d" % (ENTRIES - 1), "available"),
                          "the activation was over before the monitor's end: the playlist is too small")

    def active_profile(self):
        """The playlist's active profile; the server answers."""
        profile = self.get("/storage/playlist/active_profile")
        self.assertIsNotNone(profile)
        return profile.text or ""

    def test_sigterm_during_the_activation_stops_and_writes_the_document_back(self):
        self.until_activation_runs()
        self.scheduler.signal(signal.SIGTERM)
        self.assertEqual(self.scheduler.wait(), 0, self.scheduler.stderr()[-4000:])
        self.scheduler.wait_for(r"Service end - .*Persist completed")
        written = ET.parse(self.doc).getroot()
        self.assertEqual(len(written.findall("./storage/entry/entry/element")), ENTRIES)

    def test_reinitialize_during_the_activation_leaves_the_server_serving(self):
        self.until_activation_runs()
        self.assertEqual(self.call("reinitialize")[1], "ok")
        # The initial logic runs again: the playlist is activated anew.
        self.until("the playlist active again", lambda: self.active_profile() == "/state/profiles/main")

    def test_deactivate_during_the_activation_leaves_the_server_serving(self):
        self.until_activation_runs()
        twiglet = TwigletClient(self, self.control)
        try:
            self.assertEqual(twiglet.ask(["1", "protocol", "twiglet", "noevents"])[1][:3], ["1", "protocol", "twiglet"])
            self.assertEqual(twiglet.ask(["2", "runxml", DEACTIVATE])[1], ["2", "ok"])
        finally:
            twiglet.close()
        self.assertEqual(self.active_profile(), "")

if __name__ == "__main__":
    support.main()
