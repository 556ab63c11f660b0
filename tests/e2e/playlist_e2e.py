#!/usr/bin/python3
"""End-to-end test of the playlist monitor: a Pennork client of the real
scheduler activates a playlist, changes it and removes it; the playlist's
logic hooks (set elements) write what they were told into the tree."""

import re
import time

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase, encode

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


if __name__ == "__main__":
    support.main()
