#!/usr/bin/python3
"""End-to-end tests of the renderer plug-in: the real scheduler with a
`plexo` handler "gfx" on the fake render engine (tests/peers/fake_engine.py),
elements scheduled by a Pennork client on the control port.

Each case is a PlexoCase: `show` holds the elements below /show, `settings`
more children of the handler entry, `engine_rules` the fake's answers."""

import os
import sys
import time

import e2e_support as support
from e2e_support import *

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_support import EngineCase  # noqa: E402
from pennork_client import CAPABILITIES, Client  # noqa: E402

# Answers to the link's connect queries; everything else gets "OK".
RULES = [
    {"exact": "MAIN VERSION", "answer": "Version: 3.8.3"},
    {"exact": "TC*TC_INFO GET", "answer": ""},
]

HANDLER = "gfx"
HANDLER_PATH = "/scheduler/" + HANDLER


class PlexoCase(EngineCase):
    show = ""
    settings = ""
    engine_rules = RULES

    def setUp(self):
        super().setUp()
        self.launch(list(self.engine_rules), self.handler_entry, "  <show>%s</show>\n" % self.show)
        self.client = Client(self, self.control)
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        self.asked = 1

    def handler_entry(self, port):
        return ('<handler type="plexo" name="%s"><entry name="host">127.0.0.1</entry>'
                '<entry name="port">%d</entry>%s</handler>' % (HANDLER, port, self.settings))

    def reply(self, line):
        self.asked += 1
        return self.client.reply("%d %s" % (self.asked, line))

    def schedule(self, element):
        """Schedules /show/ELEMENT now, without a feedback path (with every
        tree change logged the item's feedback would log its own)."""
        reply = self.reply("schedule /show/%s {0} %s 50 {0}" % (element, element))
        self.assertEqual(reply[:2], [str(self.asked), "ok"], reply)

    def handler_xml(self):
        reply = self.reply("get %s 0" % HANDLER_PATH)
        self.assertEqual(reply[1], "ok", reply)
        return reply[2]

    def until_handler(self, done, what):
        """Polls the handler entry over Pennork until done(xml) holds."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            xml = self.handler_xml()
            if done(xml):
                return xml
            time.sleep(0.05)
        self.fail("handler never %s: %s\n%s" % (what, xml, self.scheduler.stderr()[-4000:]))

    def commands_after_connect(self):
        """What the fake got after the connect queries (the last of which is
        the timecode table)."""
        all = self.commands()
        if "TC*TC_INFO GET" not in all:
            return all
        return all[all.index("TC*TC_INFO GET") + 1:]


class PlexoSceneTextTest(PlexoCase):
    show = ('<gfx name="cue"><scene>SCENE*news</scene>'
            '<text name="title">Hello</text></gfx>')

    def test_a_scheduled_scene_and_text_reach_the_engine_and_the_status_follows(self):
        self.assertIn('status="uninitialized"', self.handler_xml())
        self.schedule("cue")
        sent = ["RENDERER*MAIN_LAYER SET_OBJECT SCENE*news", "SCENE*news*TREE*title*GEOM*TEXT SET Hello"]
        self.until(lambda: self.commands_after_connect() == sent, "got the scene and the text")
        xml = self.until_handler(lambda x: 'status="good: Commands processed"' in x, "good")
        self.assertIn('connected="yes"', xml)

        self.stop_fake()
        xml = self.until_handler(lambda x: 'status="error: ' in x, "in error")
        self.assertNotIn('connected="yes"', xml)



def preparing(name):
    return ('<gfx name="%s"><preparescene><key_node>/show/keys/k1</key_node><scene>SCENE*news</scene>'
            '<object>ctl</object><data/></preparescene>'
            '<do><gfx name="child"><text name="t">%s</text></gfx></do></gfx>' % (name, name))


class PlexoScenePreparationTest(PlexoCase):
    show = '<keys><entry name="k1"/></keys>' + preparing("p1") + preparing("p2")
    engine_rules = RULES + [{"regex": "SCENE NEW SCENE\\*(.*)", "answer": "COPY: $1_copy", "delay": 0.3}]

    def test_two_elements_preparing_one_key_node_share_one_copy_closed_with_the_node(self):
        self.schedule("p1")
        self.schedule("p2")
        texts = ["SCENE*news_copy*TREE*t*GEOM*TEXT SET p1", "SCENE*news_copy*TREE*t*GEOM*TEXT SET p2"]
        self.until(lambda: all(t in self.commands_after_connect() for t in texts), "ran both do-children")
        self.assertEqual(self.commands_after_connect().count("SCENE NEW SCENE*news"), 1)

        reply = self.reply("delete /show/keys/k1")
        self.assertEqual(reply[:2], [str(self.asked), "ok"], reply)
        self.until(lambda: "SCENE*news_copy CLOSE" in self.commands_after_connect(), "closed the copy")
        self.assertEqual(self.commands_after_connect().count("SCENE NEW SCENE*news"), 1)


class PlexoLowerThirdTest(PlexoCase):
    """A lower third on a Latin-1 handler: every command goes out in
    ISO-8859-1, the DataPool values quoted, the control data with its
    backslash doubled."""
    settings = '<entry name="encoding">ISO-8859-1</entry>'
    show = ('<gfx name="lower"><scene>SCENE*lower</scene>'
            '<text name="name">Jos&#233;</text>'
            '<data><entry name="title">Caf&#233; &#8364;</entry></data>'
            '<control object="strap"><data><f name="line">Gr&#252;&#223;e\\x</f>'
            '<f name="n">2</f></data></control></gfx>')

    def test_the_golden_bytes_reach_the_engine(self):
        self.schedule("lower")
        golden = [
            b"RENDERER*MAIN_LAYER SET_OBJECT SCENE*lower",
            b"SCENE*lower*TREE*name*GEOM*TEXT SET Jos\xe9",
            b'SCENE*lower*FUNCTION*DataPool*Data SET title=""Caf\xe9 ?"";',
            b"SCENE*lower*TREE*strap*FUNCTION*ControlObject*in SET ON line SET Gr\xfc\xdfe\\\\x\\0n SET 2",
        ]
        self.until(lambda: len(self.commands_after_connect()) >= len(golden), "got the lower third")
        self.until_handler(lambda x: 'status="good: Commands processed"' in x, "good")
        self.assertEqual([c.encode("latin-1") for c in self.commands_after_connect()], golden)


# Twenty-one levels below "fan", each holding two references to the next:
# four million references from a document of a few dozen nodes.
FAN_LEVELS = 21
# Siblings of one data object, each naming the next, the last an entry.
CHAIN_LINKS = 5000


def fan_out_show():
    levels = "".join('<lv name="l%d"><ref>/show/l%d</ref><ref>/show/l%d</ref></lv>' % (k, k + 1, k + 1)
                     for k in range(FAN_LEVELS))
    return ('<gfx name="fan"><data><entry name="t"><ref>/show/l0</ref></entry></data></gfx>' + levels +
            '<lv name="l%d"><entry name="x">1</entry></lv>' % FAN_LEVELS)


def chain_show():
    links = "".join('<ref name="c%d">/show/chained/dataobject/c%d</ref>' % (k, k + 1) for k in range(CHAIN_LINKS - 1))
    links += '<ref name="c%d">/show/end</ref>' % (CHAIN_LINKS - 1)
    return ('<gfx name="chained"><dataobject>%s</dataobject></gfx>' % links +
            '<entry name="end"><entry name="a">1</entry></entry>')


class PlexoDataWalkTest(PlexoCase):
    """The references in an element's data are followed within one bound
    for the run: past it the item fails with one line and sends nothing; a
    chain named by each of its links is resolved once."""
    show = (fan_out_show() + chain_show() +
            '<gfx name="plain"><data><entry name="p">1</entry></data></gfx>')
    # The first bound the walk passes ends it (references, or the bytes of
    # the payload).
    bound_line = " in one request"

    def test_references_that_fan_out_fail_the_item_with_one_line_and_the_engine_goes_on(self):
        self.schedule("fan")
        self.until(lambda: self.bound_line in self.scheduler.stderr(), "reached the bound")
        self.schedule("plain")
        plain = 'RENDERER*MAIN_LAYER*FUNCTION*DataPool*Data SET p=""1"";'
        self.until(lambda: plain in self.commands_after_connect(), "sent the next element")
        self.assertEqual(self.scheduler.stderr().count(self.bound_line), 1)
        self.assertEqual([c for c in self.commands_after_connect() if "DataPool" in c], [plain])

    def test_a_chain_named_by_each_of_its_links_is_written_whole(self):
        self.schedule("chained")
        written = "RENDERER*MAIN_LAYER*FUNCTION*DataPool*Data SET " + 'end = {a = ""1"";};' * CHAIN_LINKS
        self.until(lambda: written in self.commands_after_connect(), "sent the chained data")
        self.assertNotIn(self.bound_line, self.scheduler.stderr())


if __name__ == "__main__":
    support.main()
