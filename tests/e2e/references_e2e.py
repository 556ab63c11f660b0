#!/usr/bin/python3
"""End-to-end tests of references that lead back into a target they are
inside: control clients of the real scheduler put such an entry in the
tree and run it; each command is answered with an error that names the
cycle, a few lines are logged for it, and the server goes on answering."""

import e2e_support as support
from e2e_support import *
from pennork_client import CAPABILITIES, Client, encode
from twiglet_e2e import TwigletCase, TwigletClient

# d refers to itself twice; fan refers twice to one shared entry, which
# refers on to a sibling.
SELF_REFERRING = '<entry name="d"><ref name="r1">/state/d</ref><ref name="r2">/state/d</ref></entry>'
SHARED = '<entry name="shared"><ref>/state/word</ref>!</entry>'
WORD = '<entry name="word">hi</entry>'
FAN = '<entry name="fan"><ref>/state/shared</ref>+<ref>/state/shared</ref></entry>'
OUT = '<entry name="out">before</entry>'


class ReferenceCycleTest(TwigletCase):
    def insert(self, entries):
        """Each entry made the last child of /state by one Pennork insert."""
        p = Client(self, self.control_port)
        try:
            self.assertEqual(p.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            for n, xml in enumerate(entries, start=2):
                name = xml.split('name="', 1)[1].split('"', 1)[0]
                self.assertEqual(p.reply("%d insert /state/%s last %s" % (n, name, encode(xml))),
                                 [str(n), "ok", name])
        finally:
            p.close()

    def cycle_lines(self):
        """The lines of the server's log (its standard error) that name a
        reference cycle."""
        return [line for line in self.server.stderr().splitlines() if "Reference cycle" in line]

    def test_runs_of_a_self_referring_entry_answer_errors_and_the_server_goes_on(self):
        c = self.start_server("<state/>\n")
        self.insert([SELF_REFERRING, SHARED, WORD, FAN, OUT])

        # Each answered within the client's deadline (WAIT) with the error.
        commands = [
            ("3", "<ref>/state/d</ref>"),
            ("4", "<set><path>/state/out</path><value><ref>/state/d</ref></value></set>"),
        ]
        for ident, xml in commands:
            with self.subTest(xml=xml):
                _, reply = c.ask([ident, "runxml", xml])
                self.assertEqual(reply[:2], [ident, "error"], reply)
                self.assertIn("Reference cycle: /state/d/r1 leads back into /state/d", reply[2])

        # The set wrote nothing; siblings sharing a target still resolve.
        fresh = TwigletClient(self, self.control_port)
        self.clients.append(fresh)
        _, reply = fresh.ask(["1", "protocol", "twiglet"])
        self.assertEqual(reply[:3], ["1", "protocol", "twiglet"])
        self.assertEqual(fresh.ask(["2", "flatten", "/state/out", "#"])[1], ["2", "ok", "flatten", "before"])
        _, reply = fresh.ask(["3", "runxml", "<set><path>/state/out</path><value><ref>/state/fan</ref></value></set>"])
        self.assertEqual(reply, ["3", "ok"])
        _, reply = fresh.ask(["4", "flatten", "/state/out", "#"])
        self.assertEqual(reply, ["4", "ok", "flatten", "hi!+hi!"])
        # A flatten of the entry itself (with filters: in an environment)
        # answers the error in its own form.
        _, reply = fresh.ask(["5", "flatten", "/state/d", "/state"])
        self.assertEqual(reply[-2], "error", reply)
        self.assertIn("leads back into /state/d", reply[-1])

        # A line or two for each reference that led back (two in d for the
        # run, the set's failure and its status), not a flood.
        lines = self.cycle_lines()
        self.assertGreaterEqual(len(lines), 3)
        self.assertLessEqual(len(lines), 6, "\n".join(lines))


if __name__ == "__main__":
    support.main()
