#!/usr/bin/python3
"""End-to-end tests of the MOS gateway in the real scheduler: the initial
logic starts the gateway, which opens its server port with the MOS parser
from bin/parser; a peer writes raw MOS on a socket. Then
examples/gateway.xml between a real NCS (tests/peers/mos/ncs.js over the
npm MOS library, its node_modules named by MOS_PEER_NODE_MODULES) and the
python peer standing for an engine, read back over Pennork `get`."""

import json
import os
import queue
import re
import signal
import socket
import subprocess
import threading
import time

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import CAPABILITIES, Client

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PEERS = os.path.join(SOURCE, "tests", "peers")

GATEWAY_HANDLER = (
    '<handler type="gateway" name="gateway"><log_level>95</log_level>'
    "<config_path>/gwconfig</config_path><system_path>/gwsystem</system_path></handler>"
)


def gateway_document(case, ncs_port, actor_type="NCS-RO-server"):
    text = document(case.port)
    text = text.replace("</scheduler>", GATEWAY_HANDLER + "</scheduler>", 1)
    text = text.replace(
        '<logic><entry name="init"/></logic>',
        '<logic><entry name="init"><gateway action="start"/></entry></logic>\n'
        '  <entry name="gwconfig"/>\n'
        '  <entry name="gwsystem">'
        '<entry name="parsers"><entry name="mosreader" type="mos" dllname="mosreader.par"/></entry>'
        '<entry name="ports"><entry name="%s" parser_type="mos" port="%d"/></entry>'
        "</entry>" % (actor_type, ncs_port),
        1,
    )
    return text


RO_CREATE = (
    "<mos><mosID>M</mosID><ncsID>N</ncsID><roCreate><roID>R1</roID><roSlug>S</roSlug></roCreate></mos>"
)


def database_routes(path):
    """The routes out of the database actors in an example document, as
    (from, message type, context, to)."""
    import xml.etree.ElementTree as ET

    routes = set()
    for group in ET.parse(path).getroot().iter("entry"):
        sender = group.get("from_actor_type")
        if sender not in ("MOS-DB", "MOS-NOTIFIER"):
            continue
        for row in group:
            routes.add((sender, row.get("message_type"), row.get("message_context") or "", row.get("to_actor_type")))
    return routes


class GatewayTest(Case):
    def test_the_full_example_routes_the_database_replies_as_the_gateway_example(self):
        # Without the "server" reply route a mosReqObj of the NCS gets no mosObj.
        examples = os.path.join(SOURCE, "examples")
        gateway = database_routes(os.path.join(examples, "gateway.xml"))
        self.assertIn(("MOS-DB", "mosObj", "server", "NCS-MOS-server"), gateway)
        self.assertEqual(database_routes(os.path.join(examples, "full.xml")), gateway)

    def test_raw_mos_is_dispatched_and_sigterm_with_a_peer_ends_cleanly(self):
        ncs_port = free_port()
        self.write_doc(gateway_document(self, ncs_port))
        p = self.start(["-a", self.data, "-l", "95", self.doc])
        p.running()
        p.wait_for(r"Gateway started\.")
        peer = connect(ncs_port)
        try:
            peer.sendall(RO_CREATE.encode())
            p.wait_for(
                r"Dispatching message: \{id='0', from_actor_type='NCS-RO-server', "
                r"message_type='roCreate', message_context='"
            )
            # The peer stays connected while the program is stopped.
            p.signal(signal.SIGTERM)
            self.assertEqual(p.wait(), 0, p.stderr())
        finally:
            peer.close()
        self.assertIn("Stopping gateway.", p.stderr() + self.log_text())

    def test_junk_a_byte_at_a_time_logs_a_paced_line_and_the_next_message_is_read(self):
        # An engine's port (UTF-8 MOS): every byte of junk is a parse error
        # of its own read; the log gets about a line a second of them.
        port = free_port()
        self.write_doc(gateway_document(self, port, "QOR-client"))
        p = self.start(["--no-persist", "-a", self.data, "-l", "95", self.doc])
        p.running()
        p.wait_for(r"Gateway started\.")
        peer = connect(port)
        try:
            peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            p.wait_for(r"C==> Opened incoming connection from remote host: '127\.0\.0\.1'")
            before = len(self.log_text().encode())
            junk = b"x" * 1500
            began = time.monotonic()
            for k in range(len(junk)):
                peer.sendall(junk[k:k + 1])
                # Spread out, so that each byte is a read of its own.
                time.sleep(0.001)
            peer.sendall(RO_CREATE.encode())
            p.wait_for(r"Dispatching message: \{id='\d+', from_actor_type='QOR-client', message_type='roCreate'")
            seconds = time.monotonic() - began
            log = self.log_text()
            grown = len(log.encode()) - before
            print("log bytes per junk byte: %.2f (%d bytes in %.1f s)" % (grown / len(junk), grown, seconds))
            errors = log.count("actor type 'QOR-client')")
            self.assertGreaterEqual(errors, 1, log[-3000:])
            self.assertLessEqual(errors, seconds + 2, log[-3000:])
            # What a line quotes is bounded, and the paced count is said.
            self.assertLess(grown, 16 * 1024, log[-3000:])
            if errors > 1:
                self.assertRegex(log, r"actor type 'QOR-client'\) \(\d+ more since the last report\)")
        finally:
            peer.close()


    def test_a_malformed_message_leaves_the_example_ncs_ports_answering(self):
        # The example's NCS ports read big-endian UTF-16 with the extended
        # parser: after a message that does not parse, or one never closed
        # before the next begins, the message after it and a heartbeat are
        # answered on the same connection, and a running order whose roID
        # was read gets a roAck NACK with its messageID.
        self.write_doc(example_document(self, free_port(), free_port()))
        p = self.start(["--no-persist", "-a", self.data, "-l", "95", self.doc])
        p.running()
        p.wait_for(r"Gateway started\.")
        head = "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>"
        heartbeat = head + "<heartbeat><time>2024-03-05T14:03:27</time></heartbeat></mos>"
        unclosed = r"Message not closed before the next one began\.[^\n]*actor type '%s'"
        ro_ok = "<roAck><roID>R10</roID>\n<roStatus>OK</roStatus>"
        # name, port, bad, good, wanted in the answers, NACKs, wanted in the log
        cases = (
            ("MOS port", self.mos_port, head + "<messageID>4</messageID><reqMachInfo></mos2>",
             head + "<messageID>5</messageID><reqMachInfo/></mos>", ["</listMachInfo>", "</heartbeat>"], 0, None),
            ("running-order port", self.ro_port,
             head + "<messageID>8</messageID><roCreate><roID>R9</roID><story></roCreate></mos>",
             head + "<roCreate><roID>R10</roID><roSlug>s</roSlug></roCreate></mos>",
             ["<messageID>8</messageID>\n<roAck><roID>R9</roID>\n"
              "<roStatus>NACK - XML parser error: mismatched tag</roStatus>", ro_ok, "</heartbeat>"], 1, None),
            ("MOS port, unclosed", self.mos_port, head + "<messageID>6</messageID><reqMachInfo/>",
             head + "<messageID>7</messageID><reqMachInfo/></mos>", ["</listMachInfo>", "</heartbeat>"], 0,
             unclosed % "NCS-MOS-server"),
            ("running-order port, unclosed heartbeat", self.ro_port,
             head + "<heartbeat><time>2024-03-05T14:03:26</time></heartbeat>",
             head + "<roCreate><roID>R10</roID><roSlug>s</roSlug></roCreate></mos>", [ro_ok, "</heartbeat>"], 0,
             unclosed % "NCS-RO-server"),
            ("running-order port, unclosed running order", self.ro_port,
             head + "<messageID>9</messageID><roCreate><roID>R11</roID><roSlug>s</roSlug>",
             head + "<roCreate><roID>R10</roID><roSlug>s</roSlug></roCreate></mos>",
             ["<messageID>9</messageID>\n<roAck><roID>R11</roID>\n"
              "<roStatus>NACK - Message not closed before the next one began.</roStatus>", ro_ok, "</heartbeat>"],
             1, unclosed % "NCS-RO-server"),
        )
        for name, port, bad, good, wanted, nacks, logged in cases:
            with self.subTest(name):
                peer = connect(port)
                try:
                    peer.sendall((bad + good + heartbeat).encode("utf-16-be"))
                    text = read_until(peer, wanted, "utf-16-be")
                    for needle in wanted:
                        self.assertIn(needle, text)
                    self.assertEqual(text.count("NACK"), nacks, text)
                    if logged:
                        p.wait_for(logged)
                finally:
                    peer.close()
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0, p.stderr())


def read_until(peer, needles, encoding, timeout=WAIT):
    """What the peer's socket brought, decoded, once it holds every needle
    (or the time is up)."""
    data = b""
    unit = 2 if encoding.lower().startswith("utf-16") else 1

    def decoded():
        return data[: len(data) - len(data) % unit].decode(encoding, errors="replace")

    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not all(n in decoded() for n in needles):
        peer.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = peer.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return decoded()


class LinePeer:
    """A peer program whose standard output is read line by line."""

    def __init__(self, case, argv, env=None):
        self.case = case
        environment = dict(os.environ)
        environment.update(env or {})
        self.process = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment, text=True, encoding="utf-8"
        )
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def line(self, pattern, timeout=WAIT):
        """The first line (kept from earlier reads too) that matches."""
        for line in self.seen:
            if re.search(pattern, line):
                return line
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(line)
            if re.search(pattern, line):
                return line
        self.case.fail("no line %r; had:\n%s" % (pattern, "\n".join(self.seen)))

    def end(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def route_ncs_to_engines(text):
    """The example's NCS rows name the engines (QOR-client) in place of
    qormos, with the plain parser (the engines need no message tree)."""
    start = text.index('<entry name="ncs_running_orders"')
    end = text.index('<entry name="ncs_mos_answers"')
    rows = text[start:end].replace('to_actor_type="QORMOS"', 'to_actor_type="QOR-client"')
    text = text[:start] + rows + text[end:]
    return text.replace('dllname="mosreader_ext.par"', 'dllname="mosreader.par"', 1)


# The example's first message to the NCS, and the same with the database
# actor that its comment says to name once one is enabled.
PUSH_TO_NCS = 'message_type="pushMosReqAll" to_actor_type="NCS-MOS-client"'
PUSH_TO_NCS_AND_DATABASE = 'message_type="pushMosReqAll" to_actor_type="NCS-MOS-client,MOS-DB"'


def example_document(case, ncs_lower, ncs_upper, engines=False, body="", database_actor=False):
    """examples/gateway.xml on free ports, started by the initial logic;
    with `engines` the NCS's running orders go to the engines; `body` is
    added to the document; with `database_actor` the autoconnector's
    pushMosReqAll goes to MOS-DB too (the test enables one)."""
    with open(os.path.join(SOURCE, "examples", "gateway.xml")) as f:
        text = f.read()
    if engines:
        text = route_ncs_to_engines(text)
    if database_actor:
        case.assertIn(PUSH_TO_NCS, text)
        text = text.replace(PUSH_TO_NCS, PUSH_TO_NCS_AND_DATABASE, 1)
    case.mos_port, case.ro_port, case.qor_port = free_port(), free_port(), free_port()
    for old, new in (
        ('port="10640"', 'port="%d"' % case.mos_port),
        ('port="10641"', 'port="%d"' % case.ro_port),
        ('port="10642"', 'port="%d"' % case.qor_port),
        ("<remote_lower_port>10540<", "<remote_lower_port>%d<" % ncs_lower),
        ("<remote_upper_port>10541<", "<remote_upper_port>%d<" % ncs_upper),
        ('interval="10"', 'interval="1"'),
        (
            "<scheduler>",
            "<scheduler><crashtrail_server_port>%d</crashtrail_server_port>%s"
            % (case.port, support.EPHEMERAL_LISTENERS),
        ),
        ("</scheduler>", "</scheduler>" + body),
        ("<logic>", '<logic><entry name="init"><gateway action="start"/></entry>'),
    ):
        case.assertIn(old, text)
        text = text.replace(old, new, 1)
    return text


class GatewayNcsTest(Case):
    def setUp(self):
        super().setUp()
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.end()
        super().tearDown()

    def peer(self, argv, env=None):
        p = LinePeer(self, argv, env)
        self.peers.append(p)
        return p

    def test_a_running_order_of_the_ncs_reaches_the_engine_and_is_read_back_over_pennork(self):
        modules = os.environ.get("MOS_PEER_NODE_MODULES", "")
        self.assertTrue(os.path.isdir(os.path.join(modules, "@mos-connection", "connector")),
                        "MOS_PEER_NODE_MODULES names no installed MOS library: %r" % modules)
        ncs_lower, ncs_upper = free_port(), free_port()
        self.write_doc(example_document(self, ncs_lower, ncs_upper, engines=True))
        p = self.start(["--no-persist", "-a", self.data, "-l", "95", self.doc])
        control = opened_port(p, "twiglet")
        p.running()
        p.wait_for(r"Gateway started\.")

        engine = self.peer(["/usr/bin/python3", os.path.join(PEERS, "mos_peer.py"), "--connect",
                            "127.0.0.1:%d" % self.qor_port, "--engine", "--ack-status", "Engine OK"])
        engine.line("^CONNECTED$")
        ncs = self.peer(["/usr/bin/node", os.path.join(PEERS, "mos", "ncs.js"), str(ncs_lower), str(ncs_upper),
                         str(free_port()), "127.0.0.1", str(self.mos_port), str(self.ro_port), "tollary.mos", "NCS1"],
                        {"NODE_PATH": modules})
        ncs.line('"event":"ready"')
        ncs.line('"event":"roReqAll"')  # the autoconnector reached its upper port
        ncs.line('"PrimaryConnected":true')  # our heartbeat answers
        ncs.send(json.dumps({"id": 1, "cmd": "roCreate", "ro": "RO/1", "slug": "Früh & spät", "channel": "A"}))
        reply = json.loads(ncs.line(r'^\{"id":1,'))
        self.assertIn("reply", reply, reply)
        self.assertIn("Engine OK", json.dumps(reply))
        engine.send("acked")
        self.assertEqual(engine.line("^ACKED"), "ACKED roCreate:RO/1")

        c = Client(self, control)
        try:
            self.assertEqual(c.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            # The routing record: the running order's engine and its slug.
            record = None
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline:
                record = c.reply("2 get /gw/config/custom/mosbureau/roid_to_ip/NCS1/RO_SLASH_1")
                if record[1] == "ok":
                    break
                time.sleep(0.1)
            self.assertEqual(record[:2], ["2", "ok"], record)
            self.assertIn("<remote_ip>127.0.0.1</remote_ip>", record[2])
            self.assertIn("<slug>Früh &amp; spät</slug>", record[2])
            self.assertIn("<channel>A</channel>", record[2])
            # The connections are events in the action log. The gateway's
            # own connections to the NCS may come up after the routing
            # record: wait for each.
            kinds = ("QOR-client", "NCS-MOS-server", "NCS-RO-server", "NCS-MOS-client", "NCS-RO-client")
            log = None
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline:
                log = c.reply("3 get /gw/config/custom/mosbureau/actionlog")
                if log[1] == "ok" and all("type: '%s'" % kind in log[2] for kind in kinds):
                    break
                time.sleep(0.1)
            self.assertEqual(log[:2], ["3", "ok"], log)
            for kind in kinds:
                self.assertIn("type: '%s'" % kind, log[2])
        finally:
            c.close()
        ncs.send(json.dumps({"id": 2, "cmd": "quit"}))
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())


if __name__ == "__main__":
    main()
