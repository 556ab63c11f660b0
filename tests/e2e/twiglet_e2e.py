#!/usr/bin/python3
"""End-to-end tests of the twiglet control protocol: a client on the
control port of the real scheduler."""

import signal
import time

import e2e_support as support
from e2e_support import *


def encode_field(value):
    data = value.encode() if isinstance(value, str) else value
    if data and all(0x21 <= b <= 0x7E and b not in (0x7B, 0x7D) for b in data):
        return data
    return b"{%d}" % len(data) + data


def encode_line(fields):
    return b" ".join(encode_field(f) for f in fields) + b"\r\n"


class TwigletClient:
    """Speaks the line protocol: fields bare or counted ("{N}" and N
    bytes; counted chunks in a row make one field), lines ended by CR LF."""

    def __init__(self, case, port):
        self.case = case
        self.sock = connect(port)
        self.buffer = b""
        self.messages = []

    def close(self):
        self.sock.close()

    def send(self, fields):
        self.sock.sendall(encode_line(fields))

    def _decode(self):
        """Takes every complete line out of the buffer."""
        while True:
            fields, at = [], 0
            data = self.buffer
            complete = False
            while at < len(data):
                if data[at:at + 2] == b"\r\n" or data[at:at + 1] == b"\n":
                    at += 2 if data[at:at + 1] == b"\r" else 1
                    complete = True
                    break
                if data[at:at + 1] == b"\r" and at + 1 == len(data):
                    # A read that ended between CR and LF: the line is not
                    # complete yet.
                    return
                if data[at:at + 1] in (b" ", b"\r"):
                    at += 1
                    continue
                if data[at:at + 1] == b"{":
                    field = b""
                    while data[at:at + 1] == b"{":
                        close = data.find(b"}", at)
                        if close < 0:
                            return
                        count = int(data[at + 1:close])
                        if close + 1 + count > len(data):
                            return
                        field += data[close + 1:close + 1 + count]
                        at = close + 1 + count
                else:
                    end = at
                    while end < len(data) and data[end:end + 1] not in (b" ", b"\r", b"\n"):
                        end += 1
                    if end == len(data):
                        return
                    field = data[at:end]
                    at = end
                fields.append(field.decode(errors="replace"))
            if not complete:
                return
            self.buffer = data[at:]
            self.messages.append(fields)

    def reply(self, command_id, wait=WAIT):
        """The events before the reply to `command_id`, and the reply,
        awaited `wait` seconds (a read waits as long)."""
        deadline = time.monotonic() + wait
        self.sock.settimeout(max(wait, WAIT))
        try:
            while True:
                self._decode()
                for i, m in enumerate(self.messages):
                    if m and m[0] == command_id:
                        events, self.messages = self.messages[:i], self.messages[i + 1:]
                        return events, m
                if time.monotonic() > deadline:
                    self.case.fail("no reply to %s; got %r" % (command_id, self.messages))
                chunk = self.sock.recv(65536)
                if not chunk:
                    self.case.fail("connection closed before the reply to %s" % command_id)
                self.buffer += chunk
        finally:
            self.sock.settimeout(WAIT)

    def poll(self, seconds):
        """Takes in what arrives within `seconds`, awaiting no reply."""
        self.sock.settimeout(seconds)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return
        finally:
            self.sock.settimeout(WAIT)
        if not chunk:
            self.case.fail("connection closed")
        self.buffer += chunk
        self._decode()

    def ask(self, fields, wait=WAIT):
        self.send(fields)
        return self.reply(fields[0], wait)


class TwigletCase(Case):
    def start_server(self, body=""):
        self.write_doc(document(self.port, body))
        self.server = self.start(["-a", self.data, "-l", "80", self.doc])
        self.control_port = opened_port(self.server, "twiglet")
        self.server.running()
        client = TwigletClient(self, self.control_port)
        self.clients = [client]
        events, reply = client.ask(["1", "protocol", "twiglet"])
        self.assertEqual(reply[:3], ["1", "protocol", "twiglet"])
        # The promotion marks the handler entry good a moment later; once
        # that has been heard, the tree holds still.
        deadline = time.monotonic() + WAIT
        while True:
            events, _ = client.ask(["sync", "get", "/scheduler/twiglet", "1"])
            node = events[-1]
            if "status" in node and node[node.index("status") + 1] == "good":
                break
            if time.monotonic() > deadline:
                self.fail("the handler entry never became good: %r" % node)
            time.sleep(0.05)
        # The engine announces its first "idle" after its first long wait,
        # at no fixed time after start. A second client watches for it, so
        # that this one hears it before the test's own events.
        while not self.engine_idle():
            if time.monotonic() > deadline:
                self.fail("the engine never became idle")
            time.sleep(0.05)
        client.ask(["sync", "get", "/scheduler/twiglet", "0"])
        return client

    def engine_idle(self):
        probe = TwigletClient(self, self.control_port)
        try:
            probe.ask(["1", "protocol", "twiglet"])
            events, _ = probe.ask(["2", "get", "/scheduler", "1"])
        finally:
            probe.close()
        return any(e[1] == "node" and "status" in e and e[e.index("status") + 1] == "idle" for e in events)

    def tearDown(self):
        for c in getattr(self, "clients", []):
            c.close()
        if getattr(self, "server", None):
            self.server.signal(signal.SIGINT)
            self.server.wait()
        super().tearDown()

    def assertReference(self, text):
        self.assertRegex(text, r"^#[0-9]+$")


class NewrefXmlTest(TwigletCase):
    def test_newref_xml_describes_the_new_node_then_answers_its_reference(self):
        c = self.start_server()
        events, reply = c.ask(["2", "newref", "xml", '<clip status="old" k="v"><part/></clip>'])
        self.assertEqual(len(events), 1, events)
        node = events[0]
        self.assertEqual(node[:4], ["*", "node", "#", "#"])
        self.assertReference(node[4])
        self.assertEqual(node[5:9], ["#", "clip", "element", "clip"])
        self.assertReference(node[9])
        self.assertEqual(node[10:], ["k", "v"])
        self.assertEqual(reply, ["2", "ok", "ref", node[4]])


class MoveEventsTest(TwigletCase):
    def test_moving_the_new_node_into_the_tree_gives_path_insert_and_description(self):
        c = self.start_server('<show name="show"/>\n')
        _, made = c.ask(["2", "newref", "xml", "<clip/>"])
        ref = made[3]
        events, reply = c.ask(["3", "move", "$_", "/", "after", "#"])
        self.assertEqual(reply, ["3", "ok"])
        self.assertEqual(len(events), 3, events)
        path, inserted, node = events
        self.assertEqual(path[:3], ["*", "path", "/"])
        root = path[3]
        self.assertReference(root)
        self.assertEqual(inserted, ["*", "inserted", ref])
        self.assertEqual(node[:3], ["*", "node", root])
        self.assertEqual(node[4:9], [ref, "#", "clip", "element", "clip"])
        # The tree holds it now.
        events, reply = c.ask(["4", "get", "/clip", "1"])
        self.assertEqual(reply, ["4", "ok"])
        self.assertEqual(events[0], ["*", "path", "/clip", ref])


class ErrorTest(TwigletCase):
    def test_errors_are_answered_in_their_words(self):
        c = self.start_server()
        self.assertEqual(c.ask(["2", "get", "#12", "1"])[1], ["2", "error", "bad ref #12"])
        self.assertEqual(c.ask(["3", "move", "#", "/", "sideways", "#"])[1], ["3", "error", "bad where", "sideways"])
        self.assertEqual(c.ask(["4", "nosuch"])[1], ["4", "error", "not implemented", "nosuch"])
        self.assertEqual(c.ask(["5", "unref", "#12", "1"])[1], ["5", "error", "bad ref"])


# A filter that throws what the control server does not expect: swapeach
# with no expression (std::invalid_argument), alone, in an environment's
# variable, and an entry of many children flattened in pieces.
FAILING_BODY = (
    '<swapeach name="sw"><in>x</in></swapeach>\n'
    '<entry name="plain">x</entry>\n'
    '<entry name="job"/>\n'
    '<env name="env"/>\n'
    '<env name="envbad"><def var="v"><swapeach><in>x</in></swapeach></def></env>\n'
    '<entry name="big">%s</entry>\n' % ("<entry>a</entry>" * 20000))
INVALID = "Invalid regular expression object"


class FailureTest(TwigletCase):
    def replies(self, messages):
        return [m for m in messages if m and m[0] != "*"]

    def test_every_failure_is_answered_in_its_form_and_in_order(self):
        c = self.start_server(FAILING_BODY)
        cases = [
            ["flatten", "/sw", "/logic"],
            ["flatten", "/plain", "/envbad"],
            ["schedule", "/job", "/envbad"],
            ["schedule", "/big", "/envbad"],
        ]
        for command in cases:
            with self.subTest(command=command):
                c.sock.sendall(encode_line(["2"] + command) + encode_line(["3", "get", "/plain", "0"]))
                events, reply = c.reply("3")
                self.assertEqual(reply, ["3", "ok"])
                self.assertEqual(self.replies(events), [["2", "error", INVALID]])
        # The feedback form: the error, and the entry it made failed.
        f = TwigletClient(self, self.control_port)
        self.clients.append(f)
        f.ask(["1", "protocol", "twiglet", "schedule_feedback"])
        f.sock.sendall(encode_line(["2", "schedule", "/job", "/logic", "fb", "50", "/envbad"]) +
                       encode_line(["3", "get", "/plain", "0"]))
        events, reply = f.reply("3")
        self.assertEqual(self.replies(events), [["2", "error", INVALID]])
        events, _ = f.ask(["4", "get", "/logic/fb/state", "1"])
        node = events[-1]
        self.assertEqual(node[node.index("status") + 1], "failure", node)

    def test_commands_behind_work_in_pieces_are_answered_in_order(self):
        c = self.start_server(FAILING_BODY)
        c.sock.sendall(encode_line(["A", "flatten", "/big", "/env"]) + encode_line(["B", "flatten", "/sw", "/env"]) +
                       encode_line(["C", "get", "/scheduler", "0"]))
        _, first = c.reply("A")
        self.assertEqual(first, ["A", "ok", "flatten", "a" * 20000])
        events, last = c.ask(["D", "get", "/scheduler", "0"])
        self.assertEqual(last, ["D", "ok"])
        self.assertEqual(self.replies(events), [["B", "error", INVALID], ["C", "ok"]])


class RunxmlTest(TwigletCase):
    def test_runxml_answers_the_returned_value_after_the_run(self):
        c = self.start_server()
        _, reply = c.ask(["2", "runxml", "<return>42</return>"])
        self.assertEqual(reply, ["2", "42"])
        _, reply = c.ask(["3", "runxml", "<entry/>"])
        self.assertEqual(reply, ["3", "ok"])


# A phase that fails; a chain of 1,000 references, deeper than the engine
# lets items nest; a run that logs a line.
FAILING_PHASE = "<log><swapeach><in>x</in></swapeach></log>"
CHAIN = "".join('<entry name="C%d"><ref>/state/c/C%d</ref></entry>' % (n, n + 1) for n in range(999))
RUNS_BODY = ('<state><entry name="c">%s<entry name="C999"><log>leaf ran</log></entry></entry>'
             '<entry name="bad">%s</entry><entry name="good"><log>logged once</log></entry></state>\n'
             % (CHAIN, FAILING_PHASE))


class RunOutcomeTest(TwigletCase):
    """A run answers ok only when it was done as written; its feedback
    tells the same, with the reason in its log."""

    def test_runs_cut_short_or_failed_answer_their_error(self):
        from pennork_client import ended_feedback
        c = self.start_server(RUNS_BODY)
        cases = [
            (FAILING_PHASE, "Invalid regular expression object"),
            ("<ref>/state/c/C0</ref>", "Won't enqueue 100 generation items"),
        ]
        for n, (xml, text) in enumerate(cases, start=2):
            with self.subTest(xml=xml):
                _, reply = c.ask([str(n), "runxml", xml])
                self.assertEqual(reply[:2], [str(n), "error"], reply)
                self.assertIn(text, reply[2])
        # The log is written on a thread of its own, after the answer.
        self.server.wait_for(r"Won't enqueue")

        f = TwigletClient(self, self.control_port)
        self.clients.append(f)
        f.ask(["1", "protocol", "twiglet", "schedule_feedback"])
        for n, (path, status, line) in enumerate([
                ("/state/bad", "failure", "Invalid regular expression object"),
                ("/state/good", "success", "logged once")], start=2):
            with self.subTest(path=path):
                name = path.rsplit("/", 1)[1]
                _, reply = f.ask([str(n), "schedule", path, "/state", "fb_" + name, "50", "#"])
                self.assertEqual(reply[:2], [str(n), "ok"], reply)
                feedback = ended_feedback(self, self.control_port, "/state/fb_" + name)
                self.assertIn('status="%s"' % status, feedback)
                self.assertEqual(feedback.count(line), 1, feedback)
        # The second failure of the phase is logged after every line of the
        # run cut short: one line for it, not a dump of each item.
        self.server.wait_for(r"(handler failure: Invalid regular expression object.*){2}")
        err = self.server.stderr()
        self.assertNotIn("leaf ran", err)
        self.assertEqual(len([line for line in err.splitlines() if "Won't enqueue" in line]), 1, err[-3000:])


if __name__ == "__main__":
    support.main()
