#!/usr/bin/python3
"""End-to-end test of the playout slots: a Pennork client of the real
scheduler schedules arm, fire and clear items of the airbays handler for a
profile of two execution groups; the slots publish what is armed, the fired
elements write into the tree, the profile's private playlist is activated
once through /logic/playlist/activate, and a cleared slot node leaves that
playlist."""

import re
import signal
import time

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase

ITEMS = "".join(
    '<airbays name="%s"><action>%s</action><profile>studio</profile>%s</airbays>' % (name, action, rest)
    for name, action, rest in [
        ("arm_program", "arm_copy", "<channel>program</channel><element>/storage/caption</element>"),
        ("arm_preview", "arm", "<channel>preview</channel><element>/storage/preview_ref</element>"),
        ("fire_program", "fire", "<channel>program</channel>"),
        ("fire_all", "fire_all", ""),
        ("clear_all", "clear_all", ""),
    ])

BODY = """  <config><profiles><entry name="studio"><execution_groups>
    <entry name="program"/><entry name="preview"/>
  </execution_groups></entry></profiles></config>
  <storage>
    <set name="caption" description="Opening caption" duration="00:00:04:00">
      <path>/state/on_air</path><value>caption</value></set>
    <set name="preview_look"><path>/state/preview</path><value>looked</value></set>
    <ref name="preview_ref">/storage/preview_look</ref>
    <entry name="items">%s</entry>
  </storage>
""" % ITEMS

LOGIC = """<entry name="playlist">
  <rundown_observer name="activate"><action>activate</action></rundown_observer>
  <rundown_observer name="deactivate"><action>deactivate</action></rundown_observer>
</entry>"""


class AirbaysTest(ClientCase):
    def setUp(self):
        super().setUp()
        text = document(self.port, BODY).replace('<entry name="init"/>', '<entry name="init"/>' + LOGIC)
        self.start_with_client(text)

    def xml(self, path):
        """The entry as XML (None while it is missing)."""
        reply = self.call("get %s" % path)
        return reply[2] if reply[1] == "ok" else None

    def until(self, path, expected):
        """Waits until the XML of the entry matches `expected` (a regular
        expression searched in it)."""
        deadline = time.monotonic() + WAIT
        seen = None
        while time.monotonic() < deadline:
            seen = self.xml(path)
            if seen is not None and re.search(expected, seen):
                return seen
            time.sleep(0.05)
        self.fail("%s is %r, not matching %r" % (path, seen, expected))

    def run_item(self, name):
        reply = self.call("schedule /storage/items/%s {0} {0} {0} {0}" % name)
        self.assertEqual(reply[:2], [str(self.serial), "ok"], reply)

    def test_arm_fire_and_clear(self):
        slots = "/state/airbays_notifications/studio"
        self.until(slots, r'<entry name="program"/>')
        self.until(slots, r'<entry name="preview"/>')

        self.run_item("arm_program")
        self.run_item("arm_preview")
        armed = self.until(slots + "/program", r"duration")
        self.assertRegex(armed, r'<ref>/storage/caption</ref>\s*<entry name="description">Opening caption</entry>'
                                r'\s*<entry name="duration">00:00:04:00</entry>')
        self.until(slots + "/preview", r"<ref>/storage/preview_ref</ref>")

        # One activation of the profile's private playlist, for both arms.
        match = self.scheduler.wait_for(r"Activating playlist: (/qtol_internal/\w+/playlist) for profile: "
                                        r"/config/profiles/studio")
        playlist = match.group(1)
        self.until(playlist + "/active_profile", r">/config/profiles/studio<")
        elements = self.until(playlist + "/elements", r'name="program"')
        self.assertIn("preview_look", elements)

        self.run_item("fire_program")
        self.until("/state/on_air", r">caption<")
        self.run_item("fire_all")
        self.until("/state/preview", r">looked<")

        self.run_item("clear_all")
        self.until(slots + "/program", r'^<entry name="program"\s*/>$')
        self.until(slots + "/preview", r'^<entry name="preview"\s*/>$')
        self.until(playlist + "/elements", r'^<entry name="elements"\s*/>$')
        self.assertEqual(len(re.findall(r"Activating playlist: /qtol_internal/", self.scheduler.stderr())), 1)
        self.assertNotIn("airbays: ", self.scheduler.stderr())
        self.assertNotIn("Couldn't load plugin", self.scheduler.stderr())

        # The handler goes with the engine: a clean stop, nothing left over.
        self.scheduler.signal(signal.SIGINT)
        self.assertEqual(self.scheduler.wait(), 0, self.scheduler.stderr()[-4000:])
        self.assertNotIn("Sanitizer", self.scheduler.stderr())


if __name__ == "__main__":
    support.main()
