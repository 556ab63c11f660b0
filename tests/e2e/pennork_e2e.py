#!/usr/bin/python3
"""End-to-end tests of the Pennork control protocol: a real client on the
control port of the real scheduler."""

import fcntl
import signal
import socket
import struct
import termios
import time

import e2e_support as support
from e2e_support import *
from pennork_client import CAPABILITIES, Client, decode, encode  # noqa: F401


class PennorkCase(Case):
    body = ""
    # More entries of /logic, after its "init".
    logic = ""
    # More handler entries of /scheduler.
    handlers = ""

    def setUp(self):
        super().setUp()
        text = document(self.port, self.body).replace(
            '<entry name="init"/>', '<entry name="init"/>' + self.logic).replace(
            "</scheduler>", self.handlers + "</scheduler>")
        self.write_doc(text)
        self.scheduler = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        self.control = opened_port(self.scheduler, "twiglet")
        self.scheduler.running()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        super().tearDown()

    def connect(self, options=""):
        c = Client(self, self.control)
        self.clients.append(c)
        self.assertEqual(c.reply(("1 protocol pennork " + options).strip()), ["1"] + CAPABILITIES)
        return c

    def quiet(self, c):
        """What reached the client without asking."""
        return c.ask("zz get unicorn")[:-1]

    def settle(self, c):
        """Waits for the engine's first "idle" status (announced after its
        first long wait, at no fixed time after start) and for the control
        port's handler entry marked good (a moment after its promotion, on
        no fixed side of the idle), then drains what reached the client, so
        that later replies are not interleaved with it."""
        for n in range(600):
            engine = c.reply("%d get /scheduler 0" % (2000 + 2 * n))
            handler = c.reply("%d get /scheduler/twiglet 0" % (2001 + 2 * n))
            if engine[1] == handler[1] == "ok" and 'status="idle"' in engine[2] and 'status="good"' in handler[2]:
                return self.quiet(c)
            time.sleep(0.05)
        self.fail("the engine never idle with its control port's handler good")


class PennorkTreeTest(PennorkCase):
    body = '  <show name="show"><a/><b>text</b></show>\n'

    def test_the_first_line_gets_the_capabilities(self):
        c = Client(self, self.control)
        self.clients.append(c)
        self.assertEqual(c.reply("1 protocol pennork"), ["1"] + CAPABILITIES)

    def test_get_answers_the_xml_of_the_element_to_a_depth(self):
        c = self.connect("noevents")
        self.assertEqual(c.reply("2 get /show 0"), ["2", "ok", "<show>2 element, 0 text</show>"])
        self.assertEqual(c.reply("3 get /show"), ["3", "ok", "<show><a/><b>text</b></show>"])
        # The whole document, as one field of counted chunks.
        whole = c.reply("4 get / 0")
        self.assertEqual(whole[:2], ["4", "ok"])
        self.assertTrue(whole[2].startswith("<entry"), whole)

    def test_a_change_reaches_its_client_after_begin_and_the_others_as_the_event(self):
        a = self.connect()
        b = self.connect()
        # The status of the handler entry and of the engine may still be announced.
        self.settle(a)
        self.settle(b)
        event = ["*", "set", "attribute", "/show/a", "k", "v"]
        self.assertEqual(a.ask("3 set attribute /show/a k v"), [["3", "begin"], event, ["3", "ok", "v"]])
        self.assertEqual(self.quiet(b), [event])

    def test_errors_answer_with_their_code_and_text(self):
        c = self.connect("noevents")
        cases = [
            ("get /nosuch", ["inexistent", "/nosuch"]),
            ("get /show -1", ["syntax", "depth can not be negative"]),
            ("delete /show/nosuch", ["inexistent", "/show/nosuch"]),
            ("set attribute /show/a status good", ["not_allowed", "The status attribute is not allowed to set"]),
            ("set attribute /show/a 9 v", ["invalid", "The key must be a valid XML attribute name"]),
            ("copy /show/a / last", ["not_allowed", "copy to root not allowed."]),
            ("insert /show", ["syntax", "Usage: insert <path> first|last|before|after ..."]),
            ("nosuch", ["not_implemented", "nosuch"]),
        ]
        for n, (line, expected) in enumerate(cases, start=10):
            with self.subTest(line=line):
                self.assertEqual(c.ask("%d %s" % (n, line)), [[str(n), "error"] + expected])

    def test_insert_places_xml_and_close_ends_the_connection(self):
        c = self.connect("noevents")
        xml = '<n k="1"/>'
        self.assertEqual(c.reply("2 insert /show/x before b " + encode(xml)), ["2", "ok", "n"])
        self.assertEqual(c.reply("3 get /show"), ["3", "ok", '<show><a/><n k="1"/><b>text</b></show>'])
        bye = c.reply("4 close")
        self.assertEqual(bye[:2], ["4", "ok"])
        with self.assertRaises(EOFError):
            c.until(lambda m: False)


class PennorkRootTest(PennorkCase):
    """The root element is no exception to delete: the handlers that watch
    the tree (the slots' profiles here) let it go without failing it."""
    body = '  <config><profiles/></config>\n'

    def test_delete_of_the_root_element_answers_ok(self):
        c = self.connect("noevents")
        self.assertEqual(c.reply("2 delete /"), ["2", "ok"])
        # What was there is gone (the players may make their status
        # entries again in a new root meanwhile).
        self.assertEqual(c.reply("3 get /config"), ["3", "error", "inexistent", "/config"])


class PennorkScheduleTest(PennorkCase):
    logic = '<entry name="x"/>'
    body = '  <state><fb/></state>\n  <work><nofactory/><noplugin/><emptyplugin/></work>\n'
    # Entries whose handler the engine cannot make.
    handlers = ('<handler type="nofactory" name="nofactory"/>'
                '<handler type="group" name="noplugin"><plugin>missing_plugin</plugin></handler>'
                '<handler type="group" name="emptyplugin"><plugin/></handler>')


    def until_status(self, c, path, status):
        for n in range(600):
            reply = c.reply("%d get %s" % (1000 + n, path))
            if reply[1] == "ok" and ('status="%s"' % status) in reply[2]:
                return reply[2]
            time.sleep(0.05)
        self.fail("%s never %s" % (path, status))

    def test_schedule_with_feedback_answers_the_entry_which_goes_running_then_success(self):
        c = self.connect()
        self.settle(c)
        seen = c.ask("5 schedule /logic/x /state/fb news/late 50 {0}")
        self.assertEqual(seen[0], ["5", "begin"])
        self.assertEqual(seen[-1], ["5", "ok", "feedback", "/state/fb/news_late"])
        self.assertIn(["*", "set", "attribute", "/state/fb/news_late/state", "status", "running"], seen)
        entry = c.reply("6 get /state/fb/news_late 0")
        self.assertIn('backing="transient"', entry[2])
        self.assertIn('description="news/late"', entry[2])
        self.until_status(c, "/state/fb/news_late/state", "success")

    def test_an_element_whose_handler_cannot_be_made_ends_in_failure(self):
        c = self.connect("noevents")
        cases = [
            ("nofactory", r"Unable to find actor factory nofactory"),
            ("noplugin", r"Unable to find actor factory missing_plugin"),
            ("emptyplugin", r"Unable to resolve plugin name for actor\.\s+Instance: emptyplugin"),
        ]
        for n, (element, line) in enumerate(cases, start=10):
            with self.subTest(element=element):
                self.assertEqual(c.reply("%d schedule /work/%s /state/fb %s 50 {0}" % (n, element, element)),
                                 [str(n), "ok", "feedback", "/state/fb/" + element])
                self.until_status(c, "/state/fb/%s/state" % element, "failure")
                # The lookup's own line is still logged.
                self.scheduler.wait_for(line)

    def test_schedule_xml_with_xml_feedback_sends_the_feedback_then_the_result(self):
        c = self.connect("noevents xmlscheduling_feedback")
        c.send("7 schedule-xml " + encode("<entry/>"))
        got = c.until(lambda m: m[:3] == ["*", "feedback", "7"])
        feedback = got[-1]
        self.assertTrue(feedback[3].startswith("<schedule_feedback>"), feedback)
        self.assertTrue(feedback[3].endswith("<result>success</result></schedule_feedback>"), feedback)
        result = [m for m in got if m[0] == "7" and m[1] != "begin"]
        if not result:
            result = c.until(lambda m: m[0] == "7" and m[1] != "begin")
        self.assertEqual(result[-1], ["7", "ok"])

    def test_bad_arguments_get_their_usage_and_range_texts(self):
        c = self.connect("noevents")
        level = "<loglevel> must be a valid unsigned integer in the range [0-100]"
        cases = [
            ("schedule /logic/x", ["syntax", "usage: schedule <path> <feedback-basepath> <description> "
                                             "<loglevel> <env-path> [ <k1> <v1> ... ]"]),
            ("schedule /logic/x {0} {0} {0} {0} k", ["syntax", "incomplete key-value pair"]),
            ("schedule /logic/x /state/fb {0} 50 {0}", ["syntax", "<description> can not be empty"]),
            ("schedule /logic/x /state/fb d 101 {0}", ["syntax", level]),
            ("schedule /logic/x /state/fb d ten {0}", ["syntax", level]),
            ("schedule /nosuch {0} {0} {0} {0}", ["inexistent", "/nosuch"]),
            ("schedule-xml", ["syntax", "usage: schedule-xml <xml> <feedback-basepath> <description> "
                                        "<loglevel> <env-path> [ <k1> <v1> ... ]"]),
            ("reinitialize now", ["syntax", "Usage: reinitialize"]),
            # webhall runs (on port 0) and maps nodes, but its lookup tree
            # here mounts no "show".
            ("uri /logic/x show", ["unspecified", "Invalid resource type 'show' requested."]),
        ]
        for n, (line, expected) in enumerate(cases, start=10):
            with self.subTest(line=line):
                self.assertEqual(c.ask("%d %s" % (n, line)), [[str(n), "error"] + expected])


class PennorkFailureTest(PennorkCase):
    # A filter that throws what the control server does not expect (swapeach
    # with no expression) in an environment's variable, and an entry of many
    # children scheduled in pieces.
    body = ('  <entry name="plain">x</entry><entry name="job"/>\n'
            '  <env name="envbad"><def var="v"><swapeach><in>x</in></swapeach></def></env>\n'
            '  <entry name="big">%s</entry>\n' % ("<entry/>" * 20000))

    def test_a_failure_is_answered_unspecified_in_its_turn(self):
        c = self.connect("noevents")
        c.send("1 schedule /big {0} {0} {0} {0}\r\n2 schedule /job {0} {0} {0} /envbad\r\n"
               "3 schedule /big {0} {0} {0} /envbad\r\n4 get /plain")
        seen = c.until(lambda m: m[0] == "4")
        replies = [m for m in seen if m[0] != "*" and m[1:] != ["begin"]]
        invalid = ["error", "unspecified", "Invalid regular expression object"]
        self.assertEqual(replies, [["1", "ok"], ["2"] + invalid, ["3"] + invalid,
                                   ["4", "ok", '<entry name="plain">x</entry>']])

    def test_a_run_whose_phase_fails_sends_the_reason_and_failure(self):
        c = self.connect("noevents xmlscheduling_feedback")
        c.send("8 schedule-xml " + encode("<log><swapeach><in>x</in></swapeach></log>"))
        feedback = c.until(lambda m: m[:3] == ["*", "feedback", "8"])[-1][3]
        self.assertEqual(feedback.count("Invalid regular expression object"), 1, feedback)
        self.assertTrue(feedback.endswith("<result>failure</result></schedule_feedback>"), feedback)


class PennorkShutdownTest(PennorkCase):
    # Replies of some size, so that the connection's buffers fill soon.
    body = '  <big>%s</big>\n' % ("x" * 4000)

    def test_a_client_that_stops_reading_does_not_keep_the_server_from_ending_clean(self):
        c = Client(self, self.control)
        self.clients.append(c)
        # Little room on our side: the server's writes stall early.
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        lines = "".join("%d get /big\r\n" % n for n in range(2, 5002))
        c.sock.sendall(lines.encode("ascii"))
        # Nothing read from now on. Once the server has read the requests,
        # the writer waits on the full connection with replies queued.
        deadline = time.monotonic() + WAIT
        while _unsent_bytes(c.sock) > 0:
            if time.monotonic() > deadline:
                self.fail("the server never took the requests")
            time.sleep(0.05)
        # Time to handle what it read.
        time.sleep(1)
        self.scheduler.signal(signal.SIGINT)
        code = self.scheduler.wait()
        err = self.scheduler.stderr()
        self.assertNotIn("LeakSanitizer", err)
        self.assertNotIn("AddressSanitizer", err)
        self.assertEqual(code, 0, err[-4000:])


def _unsent_bytes(sock):
    """Bytes of ours the peer has not yet taken."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]


if __name__ == "__main__":
    support.main()
