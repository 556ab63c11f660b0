#!/usr/bin/python3
"""End-to-end tests of the client-product service (zarn_service) in the real
scheduler, against the product's stand-in (tests/peers/quenby_service.py)
publishing its changes over a private RabbitMQ node (STOMP): a ref
scheduled over Pennork fetches its element, a changelog "update" fetches it
again and a "delete" removes it. Then examples/gateway.xml with the service
between the gateway and a real NCS (tests/peers/mos/ncs.js over the npm MOS
library, its node_modules named by MOS_PEER_NODE_MODULES): mosReqObj,
mosReqAll and a change notice."""

import json
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

from e2e_support import *  # noqa: F401,F403
from gateway_e2e import LinePeer, example_document
from pennork_client import Client, encode
from rabbitmq_node import RABBITMQ_SERVER, RabbitNode

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PEERS = os.path.join(SOURCE, "tests", "peers")


class QuenbyPeer:
    """The product's stand-in: commands in, answers and request lines out."""

    def __init__(self, case):
        self.case = case
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "quenby_service.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")
        line = self.process.stdout.readline()
        case.assertTrue(line.startswith("PORT "), line)
        self.base = "http://127.0.0.1:%d" % int(line.split()[1])
        self.answers = queue.Queue()
        self.requests = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line)
            if event.get("event") == "request":
                with self.lock:
                    self.requests.append("%s %s %s" % (event["method"], event["path"], event["status"]))
            else:
                self.answers.put(event)

    def command(self, **cmd):
        self.process.stdin.write(json.dumps(cmd) + "\n")
        self.process.stdin.flush()
        answer = self.answers.get(timeout=WAIT)
        self.case.assertEqual(answer.get("event"), "ok", answer)
        return answer

    def gets(self, path):
        with self.lock:
            return sum(1 for r in self.requests if r.startswith("GET %s " % path))

    def until_gets(self, path, n, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.gets(path) >= n:
                return True
            time.sleep(0.05)
        return False

    def end(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(json.dumps({"cmd": "quit"}) + "\n")
                self.process.stdin.close()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def zarn_handler(base, more=""):
    return ('<handler type="zarn_service" name="zarn"><log_level>95</log_level>'
            "<service_document>%s/service</service_document><delete>yes</delete>%s</handler>" % (base, more))


class ZarnCase(Case):
    def setUp(self):
        super().setUp()
        if not os.access(RABBITMQ_SERVER, os.X_OK):
            self.skipTest("rabbitmq-server is not installed")
        self.rabbit = RabbitNode()
        self.addCleanup(self.rabbit.stop)
        self.quenby = QuenbyPeer(self)
        self.addCleanup(self.quenby.end)
        self.quenby.command(cmd="stomp", host="127.0.0.1", port=self.rabbit.stomp_port, login="guest",
                            passcode="guest", destination="/topic/quenby.changes")

    def until_reply(self, c, line, check, timeout=WAIT):
        deadline = time.monotonic() + timeout
        reply = None
        while time.monotonic() < deadline:
            reply = c.reply(line)
            if check(reply):
                return reply
            time.sleep(0.1)
        self.fail("%s: never as expected, last %r" % (line, reply))

    def changed(self, operation, dbid, until):
        """Publishes the change until `until` holds: the service subscribes
        to the broker a moment after its start, and a change sent before
        that reaches nobody (the product would list it in its changelog)."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            self.quenby.command(cmd="change", operation=operation, quenbydbid=dbid)
            step = time.monotonic() + 2
            while time.monotonic() < step:
                if until():
                    return
                time.sleep(0.05)
        self.fail("the %s of %s had no effect" % (operation, dbid))


class ZarnServiceTest(ZarnCase):
    def test_a_ref_fetches_the_element_and_the_changelog_refetches_and_removes_it(self):
        self.quenby.command(cmd="element", id="42",
                            body='<element name="42"><entry name="v">one</entry></element>')
        self.write_doc(document(self.port).replace("</scheduler>", zarn_handler(self.quenby.base) + "</scheduler>"))
        p = self.start(["--no-persist", "-a", self.data, "-l", "95", self.doc])
        control = opened_port(p, "twiglet")
        p.running()
        p.wait_for(r"Monitoring ZARN operations")
        c = Client(self, control)
        try:
            c.reply("1 protocol pennork noevents")
            self.until_reply(c, "2 get /scheduler/zarn 0", lambda r: 'status="good"' in r[2])
            c.send("3 schedule-xml " + encode("<entry><ref>/q/42</ref></entry>"))
            self.assertTrue(self.quenby.until_gets("/elements/42", 1))
            self.until_reply(c, "4 get /q/42/v", lambda r: r[:2] == ["4", "ok"] and ">one<" in r[2])

            self.quenby.command(cmd="element", id="42",
                                body='<element name="42"><entry name="v">two</entry></element>')
            self.changed("update", "42", lambda: self.quenby.gets("/elements/42") >= 2)
            self.until_reply(c, "5 get /q/42/v", lambda r: r[:2] == ["5", "ok"] and ">two<" in r[2])

            self.changed("delete", "42", lambda: c.reply("6 get /q/42")[1] != "ok")
            self.assertEqual(self.quenby.gets("/elements/42"), 2)
        finally:
            c.close()
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())
        self.assertIn("Shutting down update service", p.stderr() + self.log_text())


class ZarnGatewayTest(ZarnCase):
    def setUp(self):
        super().setUp()
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.end()
        super().tearDown()

    def test_the_ncs_gets_objects_lists_and_change_notices(self):
        modules = os.environ.get("MOS_PEER_NODE_MODULES", "")
        self.assertTrue(os.path.isdir(os.path.join(modules, "@mos-connection", "connector")),
                        "MOS_PEER_NODE_MODULES names no installed MOS library: %r" % modules)
        obj = ("<mosObj><objID>%s</objID><objSlug>Object %s</objSlug><mosAbstract>%s</mosAbstract><objGroup/>"
               "<objType>STILL</objType><objTB>50</objTB><objRev>1</objRev><objDur>0</objDur>"
               "<status>READY</status><objAir>READY</objAir><createdBy>q</createdBy>"
               "<created>2026-01-01T00:00:00</created><changedBy>q</changedBy>"
               "<changed>2026-01-01T00:00:00</changed><description/></mosObj>")
        for i in ("42", "43"):
            self.quenby.command(cmd="mos_object", id=i, body=obj % (i, i, i))
        self.quenby.command(cmd="mos_ids", ids=["42", "43"])
        ncs_lower, ncs_upper = free_port(), free_port()
        text = example_document(self, ncs_lower, ncs_upper, database_actor=True)
        old = '<handler name="zarn" type="zarn_service" mode="disabled">\n      <service_document></service_document>\n    </handler>'
        self.assertIn(old, text)
        # A period with a blank: percent-encoded into the list's address.
        text = text.replace(old, zarn_handler(self.quenby.base, "<days>3 0</days>"), 1)
        self.write_doc(text)
        p = self.start(["--no-persist", "-a", self.data, "-l", "95", self.doc])
        p.running()
        p.wait_for(r"Gateway started\.")
        p.wait_for(r"Creating gateway actor for ZARN")
        ncs = LinePeer(self, ["/usr/bin/node", os.path.join(PEERS, "mos", "ncs.js"), str(ncs_lower), str(ncs_upper),
                              str(free_port()), "127.0.0.1", str(self.mos_port), str(self.ro_port), "tollary.mos",
                              "NCS1"], {"NODE_PATH": modules})
        self.peers.append(ncs)
        ncs.line('"event":"ready"')
        ncs.line('"PrimaryConnected":true')

        ncs.send(json.dumps({"id": 1, "cmd": "reqObj", "obj": "42"}))
        reply = json.loads(ncs.line(r'^\{"id":1,'))
        self.assertIn("reply", reply, reply)
        self.assertIn("Object 42", json.dumps(reply))

        # Pushes go to the NCS's own port: the gateway's connection to it
        # is up once its first message (the autoconnector's) came.
        ncs.line(r'"source":"incoming[^"]*","type":"recieved".*pushMosReqAll')
        ncs.send(json.dumps({"id": 2, "cmd": "reqAll"}))
        reply = json.loads(ncs.line(r'^\{"id":2,'))
        self.assertIn("reply", reply, reply)
        listed = json.loads(ncs.line(r'"event":"mosObjects".*"43"'))
        self.assertEqual(sorted(listed["ids"]), ["42", "43"])
        # The list is fetched once for the autoconnector's pushMosReqAll
        # (routed to MOS-DB as well) and once for the request: no more.
        deadline = time.monotonic() + WAIT
        while self.quenby.gets("/mos/list?days=3%200") < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.quenby.gets("/mos/list?days=3%200"), 2)

        notice = r'"event":"mosObjects","ids":\["43"\],"statuses":\["UPDATED"\]'
        self.changed("update", "43",
                     lambda: ncs_line_now(ncs, notice) or any(re.search(notice, line) for line in ncs.seen))
        ncs.send(json.dumps({"id": 3, "cmd": "quit"}))
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())


def ncs_line_now(peer, pattern):
    """Whether a line matching `pattern` has come (without waiting)."""
    while True:
        try:
            line = peer.lines.get_nowait()
        except queue.Empty:
            return False
        peer.seen.append(line)
        if re.search(pattern, line):
            return True


if __name__ == "__main__":
    main()
