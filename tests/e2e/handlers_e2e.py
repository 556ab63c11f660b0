#!/usr/bin/python3
"""End-to-end tests of logic handlers in the real scheduler: the initial
logic of a document runs them, the program is stopped with SIGINT, and the
document it writes back shows what they did."""

import signal
import xml.etree.ElementTree as ET

import e2e_support as support
from e2e_support import *  # noqa: F401,F403


def entry_name(element):
    return element.get("name") or element.tag


def find_entry(root, path):
    """The element at an absolute tree path (entries are named by their
    `name` attribute, else by their tag), or None."""
    node = root
    for part in path.strip("/").split("/"):
        node = next((c for c in node if entry_name(c) == part), None)
        if node is None:
            return None
    return node


EMPTY_LOGIC = '  <logic><entry name="init"/></logic>\n'


class HandlerCase(Case):
    def run_document(self, body, effect):
        """Runs a document whose `body` replaces the empty /logic until the
        log matches `effect`, stops the program with SIGINT and returns the
        match, the program's standard error and the root of the document
        it wrote back."""
        text = document(self.port)
        self.assertIn(EMPTY_LOGIC, text)
        # A document of the current format keeps /logic/element, which the
        # upgrade of older documents removes.
        text = text.replace("<entry>\n", '<entry format="2">\n', 1)
        self.write_doc(text.replace(EMPTY_LOGIC, body))
        # Level 80 logs every change of the tree, which is what the tests
        # wait for.
        p = self.start(["-a", self.data, "-l", "80", self.doc])
        p.running()
        match = p.wait_for(effect)
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0, p.stderr())
        return match, p.stderr(), ET.fromstring(read_bytes(self.doc))

    def text(self, root, path):
        node = find_entry(root, path)
        self.assertIsNotNone(node, path)
        return "".join(node.itertext())


class RelativeTest(HandlerCase):
    BODY = """
  <logic><entry name="init">
    <relative name="timeline">
      <set name="late" timecode="00:00:02.5"><path>/state/late</path><value>b</value></set>
      <set name="now" timecode="0"><path>/state/now</path><value>a</value></set>
      <at name="together" timecode="0:0:1.0">
        <set><path>/state/together/one</path><value>1</value></set>
        <set><path>/state/together/two</path><value>2</value></set>
      </at>
      <set name="bad" timecode="soon"><path>/state/bad</path><value>x</value></set>
      <set name="missing"><path>/state/missing</path><value>x</value></set>
      text between children is no child
    </relative>
  </entry></logic>
"""

    def test_children_run_at_their_offsets_and_unreadable_offsets_are_reported(self):
        # The children run in the order of their offsets, not of the document.
        order, err, root = self.run_document(
            self.BODY,
            r'evnt /state/now/_ = "a" inserted.*'
            r'evnt /state/together/(one|two)/_ = "\d" inserted.*'
            r'evnt /state/together/(one|two)/_ = "\d" inserted.*'
            r'evnt /state/late/_ = "b" inserted',
        )
        self.assertNotEqual(order.group(1), order.group(2))
        self.assertIn("Invalid timecode format (soon), on /logic/init/timeline/bad", err)
        self.assertIn("timecode is missing, on /logic/init/timeline/missing", err)
        for path, value in [
            ("/state/now", "a"),
            ("/state/together/one", "1"),
            ("/state/together/two", "2"),
            ("/state/late", "b"),
        ]:
            self.assertEqual(self.text(root, path), value, path)
        for path in ("/state/bad", "/state/missing", "/state/together/at"):
            self.assertIsNone(find_entry(root, path), path)
        timeline = find_entry(root, "/logic/init/timeline")
        # An empty attribute is not written back.
        errors = {entry_name(c): c.get("timeline_error", "") for c in timeline}
        self.assertEqual(
            errors,
            {
                "late": "",
                "now": "",
                "together": "",
                "bad": "Timecode error. Invalid timecode format (soon)",
                "missing": "timecode is missing.",
            },
        )


class CommandTest(HandlerCase):
    BODY = """
  <logic>
    <entry name="init">
      <command name="script">/state/demo=set by the script
./local = kept beside the script
greeting=hello
/greet "big world" again
nowhere
/scheduler=refused
/state/after=never</command>
    </entry>
    <entry name="element"><entry name="commands">
      <entry name="greet">
        <set><path>/state/greeting</path><value><var>greeting</var>, <var>1</var>+<var>2</var></value></set>
      </entry>
    </entry></entry>
  </logic>
"""

    def test_a_script_writes_the_tree_and_runs_a_command_with_arguments(self):
        _, err, root = self.run_document(self.BODY, r'evnt /state/greeting/_ = "[^"]*" inserted')
        self.assertIn("Invalid reference to 'nowhere'", err)
        self.assertIn("Protected node [/scheduler] cannot be assigned text to!", err)
        self.assertEqual(self.text(root, "/state/demo"), "set by the script")
        self.assertEqual(self.text(root, "/logic/init/script/local"), "kept beside the script")
        self.assertEqual(self.text(root, "/state/greeting"), "hello, big world+again")
        self.assertIsNone(find_entry(root, "/state/after"))
        self.assertIsNotNone(find_entry(root, "/scheduler/twiglet"))
        self.assertNotIn("refused", "".join(find_entry(root, "/scheduler").itertext()))


class JanitorTest(HandlerCase):
    BODY = """
  <logic><entry name="init">
    <janitor name="sweep" path="/show/doomed" interval="00:00:01:00"/>
    <janitor name="relative" path="../../../show/also_doomed" interval="00:00:02:00"/>
  </entry></logic>
  <show><entry name="doomed"><entry name="inside">x</entry></entry><entry name="also_doomed"/><entry name="kept">y</entry></show>
"""

    def test_the_janitor_removes_its_node_after_the_interval(self):
        _, _, root = self.run_document(self.BODY, r"evnt /show/doomed removed.*evnt /show/also_doomed removed")
        self.assertIsNone(find_entry(root, "/show/doomed"))
        self.assertIsNone(find_entry(root, "/show/also_doomed"))
        self.assertEqual(self.text(root, "/show/kept"), "y")
        # The janitor elements themselves stay.
        self.assertIsNotNone(find_entry(root, "/logic/init/sweep"))


if __name__ == "__main__":
    support.main()
