#!/usr/bin/python3
"""End-to-end tests of references that lead back into a target they are
inside: control clients of the real scheduler put such an entry in the
tree and run it; each command is answered with an error that names the
cycle, a few lines are logged for it, and the server goes on answering."""

import time

import e2e_support as support
from e2e_support import *
from pennork_client import CAPABILITIES, Client, encode, ended_feedback
from twiglet_e2e import TwigletCase, TwigletClient

# d refers to itself twice; fan refers twice to one shared entry, which
# refers on to a sibling.
SELF_REFERRING = '<entry name="d"><ref name="r1">/state/d</ref><ref name="r2">/state/d</ref></entry>'
SHARED = '<entry name="shared"><ref>/state/word</ref>!</entry>'
WORD = '<entry name="word">hi</entry>'
FAN = '<entry name="fan"><ref>/state/shared</ref>+<ref>/state/shared</ref></entry>'
OUT = '<entry name="out">before</entry>'


class InsertingCase(TwigletCase):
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


class ReferenceCycleTest(InsertingCase):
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


def fan(levels, base="/state/f", leaf="x"):
    """L0 ... L{levels-1}, each holding two references to the next; the
    last holds text."""
    body = "".join('<entry name="L%d"><ref>%s/L%d</ref><ref>%s/L%d</ref></entry>' % (n, base, n + 1, base, n + 1)
                   for n in range(levels - 1))
    return '<entry name="f">%s<entry name="L%d">%s</entry></entry>' % (body, levels - 1, leaf)


def show(refs, name="t"):
    """/state/NAME: pl holds `refs` references to one template; show is a
    reference to pl."""
    base = "/state/" + name
    return ('<entry name="%s"><entry name="template">a</entry><entry name="pl">%s</entry>'
            '<entry name="show"><ref>%s/pl</ref></entry></entry>' % (name, ("<ref>%s/template</ref>" % base) * refs, base))


class ReferenceBoundsCase(InsertingCase):
    """A request that follows references does a bounded amount of work
    counted over the whole request, whatever the shape, and an honest show
    far larger than a day's passes. Each test is a case of its own: each
    takes minutes in a build under a thread sanitizer."""

    def lines(self, text):
        return [line for line in self.server.stderr().splitlines() if text in line]

    def flattened(self, c, ident, path):
        _, reply = c.ask([ident, "flatten", path, "#"])
        self.assertEqual(reply[:3], [ident, "ok", "flatten"], reply)
        return reply[3] if len(reply) > 3 else ""


class ReferenceBoundsTest(ReferenceBoundsCase):
    def test_references_fanning_out_end_each_request_with_one_error(self):
        c = self.start_server('<state><entry name="out">before</entry></state>\n')
        # A request that reaches the bound takes a second in a release build,
        # a minute or more under a thread sanitizer.
        long_wait = WAIT * 10
        # 2^21 references below L0; 2,000 references to L2 each holding
        # 2,000 references, directly and through one outer reference.
        self.insert([fan(21), '<ref name="fan">/state/f/L0</ref>'])
        self.insert(['<entry name="w"><entry name="L1">%s</entry><entry name="L2">%s</entry>'
                     '<entry name="leaf">x</entry><entry name="top"><ref>/state/w/L1</ref></entry></entry>'
                     % ("<ref>/state/w/L2</ref>" * 2000, "<ref>/state/w/leaf</ref>" * 2000)])
        followed = "References followed more than 1000000 times in one text at: "
        cases = [
            (["flatten", "/state/f/L0", "/logic"], followed),
            (["flatten", "/state/w/L1", "/logic"], followed),
            (["flatten", "/state/w/top", "/logic"], followed),
            (["runxml", "<set><path>/state/out</path><value><ref>/state/f/L0</ref></value></set>"], followed),
            (["runxml", "<set><path>/state/out</path><value><jsontext><ref>/state/w/top</ref></jsontext>"
                        "</value></set>"], followed),
            (["runxml", "<ref>/state/f/L0</ref>"], "References run more than 250000 times in one run at: /state/f/"),
        ]
        for n, (command, text) in enumerate(cases, start=2):
            with self.subTest(command=command):
                _, reply = c.ask([str(n)] + command, long_wait)
                self.assertEqual(reply[1], "error", reply)
                self.assertIn(text, reply[-1])
        # The sets wrote nothing; the run's bound was told in one line.
        self.assertEqual(self.flattened(c, "20", "/state/out"), "before")
        self.assertEqual(len(self.lines("References run more than")), 1, self.lines("References run more than"))

        # Scheduled with feedback by a Pennork client, the run ends in
        # failure with the reason.
        p = Client(self, self.control_port)
        try:
            self.assertEqual(p.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            self.assertEqual(p.reply("2 schedule /state/fan /state run 50 {0}"), ["2", "ok", "feedback", "/state/run"])
        finally:
            p.close()
        feedback = ended_feedback(self, self.control_port, "/state/run", long_wait)
        self.assertIn('status="failure"', feedback)
        self.assertIn("References run more than 250000 times in one run", feedback)


class ReferenceDeactivateTest(ReferenceBoundsCase):
    def test_a_run_ended_by_a_deactivate_answers_that_error(self):
        c = self.start_server("<state/>\n")
        self.insert([fan(21)])
        c.send(["2", "runxml", "<ref>/state/f/L0</ref>"])
        # The run's first items may come after the first deactivate: asked
        # again until the run answers.
        d = TwigletClient(self, self.control_port)
        self.clients.append(d)
        d.ask(["1", "protocol", "twiglet"])
        deadline = time.monotonic() + WAIT * 10
        n = 2
        while True:
            _, reply = d.ask([str(n), "deactivate", "/state/f/L0"])
            self.assertEqual(reply, [str(n), "ok"])
            n += 1
            c.poll(0.05)
            if any(m and m[0] == "2" for m in c.messages):
                break
            self.assertLess(time.monotonic(), deadline, "the run never answered the deactivates")
        _, reply = c.reply("2")
        self.assertEqual(reply, ["2", "error", "Run cut short by a deactivate of /state/f/L0"])


class ReferenceHonestShowTest(ReferenceBoundsCase):
    def test_an_honest_show_passes_every_door(self):
        c = self.start_server('<state><entry name="out">before</entry></state>\n')
        n = 1
        for refs in (10000, 100000):
            with self.subTest(refs=refs):
                name = "t%d" % refs
                self.insert([show(refs, name)])
                shown = "/state/%s/show" % name
                commands = [
                    (["flatten", shown, "/logic"], ["ok", "flatten", "a" * refs], None),
                    (["runxml", "<set><path>/state/out</path><value><ref>%s</ref></value></set>" % shown],
                     ["ok"], "a" * refs),
                    (["runxml", "<set><path>/state/out</path><value><jsontext><ref>%s</ref></jsontext>"
                                "</value></set>" % shown], ["ok"], '"%s"' % ("a" * refs)),
                    (["runxml", "<ref>%s</ref>" % shown], ["ok"], None),
                ]
                for command, answer, written in commands:
                    n += 1
                    _, reply = c.ask([str(n)] + command)
                    self.assertEqual(reply[1:], answer, reply[:3])
                    if written is not None:
                        n += 1
                        self.assertEqual(self.flattened(c, str(n), "/state/out"), written)


if __name__ == "__main__":
    support.main()
