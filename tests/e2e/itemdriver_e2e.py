#!/usr/bin/python3
"""End-to-end tests of the itemdriver: the real scheduler rotates `set`
elements with the schedule player and a ticker beancounter, driven by a
Pennork client on the control port, which also reads back what the
elements wrote, their run counts and the pool."""


import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase


def handler(settings, level=""):
    return ('<handler type="itemdriver" name="itemdriver">%s<player><schedule/></player>'
            '<beancounter><ticker><runs_attribute>runs</runs_attribute>'
            '<ttl><pool>/storage/pool</pool></ttl></ticker></beancounter>%s</handler>' % (level, settings))


def element(name, attributes=""):
    return ('<set name="%s" %s><path>/state/rot/%s</path><value>%s ran</value></set>'
            % (name, attributes, name, name))


class ItemdriverCase(ClientCase):
    handlers = ""
    logic = ""
    level = "80"

    def setUp(self):
        super().setUp()
        text = document(self.port, '  <storage><entry name="pool"/></storage>\n  <state><rot/></state>\n')
        text = text.replace('<entry name="init"/>', '<entry name="init"/>' + self.logic)
        text = text.replace("</scheduler>", self.handlers + "</scheduler>")
        self.start_with_client(text, level=self.level)

    def schedule(self, path):
        self.ask("schedule %s {0} %s 50 {0}" % (path, path.replace("/", "_")))

    def runs(self, path):
        e = self.get(path)
        return None if e is None else e.get("runs")

    def text(self, path):
        e = self.get(path)
        return None if e is None else "".join(e.itertext())


class ItemdriverTest(ItemdriverCase):
    handlers = handler("")
    logic = ('<entry name="rot"><itemdriver name="rot"><sequence name="top">'
             + element("a", 'duration="00:00:01:00"')
             + element("b", 'duration="00:00:01:00"')
             + element("c", 'duration="00:00:01:00" ttl="2"')
             + '</sequence></itemdriver></entry>'
             '<itemdriver name="start"><start/></itemdriver>'
             '<itemdriver name="restart"><stop/><start/></itemdriver>'
             '<itemdriver name="b_next"><stop/><set_as_next>b</set_as_next><start/></itemdriver>'
             '<itemdriver name="stop"><stop/></itemdriver>')

    def test_elements_rotate_are_counted_retired_to_the_pool_and_follow_the_commands(self):
        top = "/logic/rot/rot/top"
        self.schedule("/logic/rot")
        self.schedule("/logic/start")
        self.until("the first round", lambda: self.runs(top + "/c") == "1")
        self.assertEqual([self.runs(top + "/" + n) for n in "ab"], ["1", "1"])
        self.assertEqual([self.text("/state/rot/" + n) for n in "abc"], ["a ran", "b ran", "c ran"])

        # A second round: c reaches its ttl and goes to the pool.
        self.schedule("/logic/restart")
        self.until("c in the pool", lambda: self.get("/storage/pool/c") is not None)
        self.assertEqual(self.runs("/storage/pool/c"), "0")
        self.assertIsNone(self.get(top + "/c"))
        self.assertEqual([self.runs(top + "/" + n) for n in "ab"], ["2", "2"])

        # Set as next: the third round starts with b.
        self.schedule("/logic/b_next")
        self.until("b a third time", lambda: self.runs(top + "/b") == "3")
        self.schedule("/logic/stop")
        self.assertEqual(self.runs(top + "/a"), "2")
        self.assertNotIn("AddressSanitizer", self.scheduler.stderr())


class EndlessRotationTest(ItemdriverCase):
    """A rotation whose elements all end at once keeps the engine busy but
    never takes it away from other work or the control port."""
    # Fewer lines: each turn logs at 50 otherwise.
    handlers = handler("", "<log_level>40</log_level>")
    logic = ('<entry name="rot"><itemdriver name="rot"><timealign name="top">'
             + element("a") + element("b", 'duration="0"') + element("c", 'duration="00:00:00:00"')
             + '</timealign><start/></itemdriver></entry>'
             '<entry name="other">' + '<set><path>/state/other</path><value>served</value></set></entry>')
    # Without the change log (every run writes): the control port is given.
    level = "50"

    def setUp(self):
        self.twiglet_port = free_port()
        super().setUp()

    def write_doc(self, text=None, path=None):
        if text is not None:
            text = text.replace('<handler type="twiglet" name="twiglet"><port>0</port></handler>',
                                '<handler type="twiglet" name="twiglet"><port>%d</port></handler>' % self.twiglet_port)
        super().write_doc(text, path)

    def control_port(self):
        return self.twiglet_port

    def test_the_engine_serves_other_items_and_the_control_port_meanwhile(self):
        top = "/logic/rot/rot/top"
        self.schedule("/logic/rot")
        self.until("many turns", lambda: int(self.runs(top + "/c") or "0") > 50)
        first = int(self.runs(top + "/a"))
        self.schedule("/logic/other")
        self.until("the other item", lambda: self.text("/state/other") == "served")
        self.until("more turns", lambda: int(self.runs(top + "/a")) > first)
        self.assertNotIn("AddressSanitizer", self.scheduler.stderr())


if __name__ == "__main__":
    support.main()
