#!/usr/bin/python3
"""A Pennork control-protocol client for the end-to-end tests: messages
are space-separated fields ended by CR LF; a field may be a counted chunk
"{N}" followed by N bytes."""

import time
import xml.etree.ElementTree as ET

from e2e_support import WAIT, Case, connect, document, opened_port


def decode(data):
    """The complete messages at the start of `data` (bytes) as lists of
    fields, and the number of bytes they took."""
    messages = []
    at = 0
    while True:
        fields = []
        field = b""
        p = at
        ended = False
        while p < len(data):
            c = data[p:p + 1]
            if c == b"{":
                close = data.find(b"}", p)
                if close < 0:
                    return messages, at
                n = int(data[p + 1:close])
                if close + 1 + n > len(data):
                    return messages, at
                field += data[close + 1:close + 1 + n]
                p = close + 1 + n
            elif c == b" ":
                fields.append(field)
                field = b""
                p += 1
            elif c == b"\r":
                if p + 1 >= len(data):
                    return messages, at
                fields.append(field)
                p += 2
                ended = True
                break
            else:
                field += c
                p += 1
        if not ended:
            return messages, at
        messages.append([f.decode("utf-8", "replace") for f in fields])
        at = p


def encode(field):
    raw = field.encode("utf-8")
    if raw and all(0x21 <= b <= 0x7E and b not in (0x7B, 0x7D) for b in raw):
        return field
    return "{%d}%s" % (len(raw), field)


class Client:
    def __init__(self, case, port):
        self.case = case
        self.sock = connect(port)
        self.buffer = b""
        self.pending = []

    def send(self, line):
        self.sock.sendall(line.encode("utf-8") + b"\r\n")

    def _read(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buffer += chunk
        messages, used = decode(self.buffer)
        self.buffer = self.buffer[used:]
        self.pending += messages

    def until(self, done):
        """Messages up to and with the first for which done() holds."""
        deadline = time.monotonic() + WAIT
        while True:
            for i, m in enumerate(self.pending):
                if done(m):
                    out = self.pending[:i + 1]
                    self.pending = self.pending[i + 1:]
                    return out
            if time.monotonic() > deadline:
                self.case.fail("no such message; have %r" % self.pending)
            self._read()

    def ask(self, line):
        """Every message up to the reply of the line's id (not its begin)."""
        ident = line.split(" ", 1)[0]
        self.send(line)
        return self.until(lambda m: m[0] == ident and m[1:] != ["begin"])

    def reply(self, line):
        return self.ask(line)[-1]

    def close(self):
        self.sock.close()


def ended_feedback(case, port, path, wait=WAIT):
    """The XML of feedback entry `path` once its run has ended (its state
    "success" or "failure"), read by a Pennork client of its own within
    `wait` seconds."""
    c = Client(case, port)
    try:
        case.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        deadline = time.monotonic() + wait
        n = 2
        while True:
            reply = c.reply("%d get %s" % (n, path))
            n += 1
            if reply[1] == "ok" and ('status="success"' in reply[2] or 'status="failure"' in reply[2]):
                return reply[2]
            if time.monotonic() > deadline:
                case.fail("%s never ended: %r" % (path, reply))
            time.sleep(0.05)
    finally:
        c.close()


CAPABILITIES = ["protocol", "pennork", "noevents", "pretty", "prettycolors", "uri", "xmlscheduling"]


class ClientCase(Case):
    """A case with one scheduler on the test's document (no persisting,
    tree changes logged) and a Pennork client of its control port that has
    chosen the protocol without events. Commands get ids from
    first_serial + 1 on."""

    client = None
    first_serial = 100

    def start_with_client(self, text, level="80", env=None):
        self.write_doc(text)
        self.scheduler = self.start(["--no-persist", "-a", self.data, "-l", level, self.doc], env=env)
        control = self.control_port()
        self.scheduler.running()
        self.client = Client(self, control)
        self.assertEqual(self.client.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        self.serial = self.first_serial

    def control_port(self):
        return opened_port(self.scheduler, "twiglet")

    def tearDown(self):
        if self.client:
            self.client.close()
        super().tearDown()

    def call(self, line):
        """The reply to the line under the next id."""
        self.serial += 1
        return self.client.reply("%d %s" % (self.serial, line))

    def ask(self, line):
        """The fields after "ok" of the reply to the line under the next id."""
        reply = self.call(line)
        self.assertEqual(reply[1], "ok", reply)
        return reply[2:]

    def get(self, path):
        """The element at the path, or None."""
        reply = self.call("get %s" % path)
        if reply[1] != "ok":
            return None
        return ET.fromstring(reply[2])

    def attribute(self, path, name):
        e = self.get(path)
        return None if e is None else e.get(name)

    def until(self, what, check):
        """check()'s first true value, asked again until WAIT has passed;
        else the case fails with the end of the scheduler's output."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            value = check()
            if value:
                return value
            time.sleep(0.05)
        self.fail("never %s\n%s" % (what, self.scheduler.stderr()[-3000:]))


class DeviceCase(Case):
    """A case with one scheduler on handler entries of the test's (tree
    changes logged) and Pennork clients of its control port that each test
    opens with connect(); sources() is all the scheduler wrote."""

    def setUp(self):
        super().setUp()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        super().tearDown()

    def start_with(self, handlers, body="", init=""):
        text = document(self.port, body).replace("</scheduler>", handlers + "</scheduler>")
        if init:
            text = text.replace('<entry name="init"/>', '<entry name="init">%s</entry>' % init)
        self.write_doc(text)
        self.scheduler = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        self.control = opened_port(self.scheduler, "twiglet")
        self.scheduler.running()

    def sources(self):
        return self.scheduler.stderr() + self.scheduler.stdout() + self.log_text()

    def connect(self):
        c = Client(self, self.control)
        self.clients.append(c)
        self.assertEqual(c.reply("1 protocol pennork"), ["1"] + CAPABILITIES)
        return c
