#!/usr/bin/python3
"""End-to-end test of the take and read line server: the real scheduler
with a cuewatch handler over a playlist whose elements run through
/logic/element/run into an item naming sendoff. Lines arrive over TCP from
a Python socket and from netcat; one element's template updates its data
through the update service of tests/peers (update_service.py) before the
children run."""

import os
import socket
import subprocess
import time
import urllib.request
from xml.sax.saxutils import escape

from e2e_support import *

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "update_service.py")
MORF = "http://www.morvane.com/schema/plexo/types"

MODEL = ('<model xmlns="%s"><schema>'
         "<fielddef name='title' mediatype='text/plain'><value>T</value></fielddef>"
         "<fielddef name='sub' mediatype='text/plain'><value>S</value></fielddef>"
         "</schema></model>" % MORF)


def payload(title, sub):
    return ('<payload xmlns="%s"><field name="title"><value>%s</value></field>'
            '<field name="sub"><value>%s</value></field></payload>' % (MORF, title, sub))


def body(service_url):
    return """
  <logic><entry name="init"/>
    <entry name="element">
      <entry name="run"><sendoff name="s">
        <set name="child"><path>/state/child</path><value><var>element</var></value></set>
      </sendoff></entry>
      <entry name="as_run_log"><set><path>/state/as_run</path><value><var>message</var></value></set></entry>
    </entry>
  </logic>
  <templates><entry name="live"><entry name="layers"/><model_xml>%s</model_xml>
    <live_update><url>%s</url><action name="take"><timeout>30</timeout></action></live_update></entry></templates>
  <show><playlist name="p"><elements>
    <element name="plain" vid="12"><plexo/></element>
    <element name="live" vid="13"><plexo/><master_template>/templates/live</master_template>
      <entry name="data"><entry name="title">old</entry><entry name="sub">S</entry></entry></element>
  </elements></playlist></show>
  <profiles><entry name="studio"/></profiles>
""" % (escape(MODEL), service_url)


HANDLERS = ('<handler type="cuewatch" name="cuewatch"><port>0</port>'
            "<user_defined_reply><reply_text_ok>OK</reply_text_ok></user_defined_reply>"
            "<element_collection>/show/p</element_collection>"
            "<element_id_attribute><id>vid</id></element_id_attribute>"
            "<profile_path>/profiles/studio</profile_path></handler>"
            '<handler type="sendoff" name="sendoff"/>')


class UpdateService:
    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", SERVICE], stdout=subprocess.PIPE, text=True)
        fields = self.process.stdout.readline().split()
        self.port = int(fields[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def script(self, path, options, answer):
        query = "path=" + path + ("&" + options if options else "")
        urllib.request.urlopen(self.url("/_script?" + query), data=answer.encode(), timeout=WAIT).read()

    def get(self, path):
        return urllib.request.urlopen(self.url(path), timeout=WAIT).read().decode()

    def end(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


class LineClient:
    def __init__(self, port):
        self.sock = connect(port)
        self.buffer = b""

    def exchange(self, line):
        """Sends one line and returns the reply line."""
        self.sock.sendall(line.encode() + b"\n")
        deadline = time.monotonic() + WAIT
        while b"\n" not in self.buffer:
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        reply, _, self.buffer = self.buffer.partition(b"\n")
        return reply.decode()

    def close(self):
        self.sock.close()


class CuewatchTest(Case):
    def setUp(self):
        super().setUp()
        self.service = UpdateService()

    def tearDown(self):
        super().tearDown()
        self.service.end()

    def test_takes_over_tcp_reach_sendoff_and_the_live_update(self):
        text = document(self.port, body(self.service.url("/take")))
        text = text.replace("<entry>\n", '<entry format="2">\n', 1)
        text = text.replace('  <logic><entry name="init"/></logic>\n', "", 1)
        text = text.replace("</scheduler>", HANDLERS + "</scheduler>", 1)
        self.write_doc(text)
        # Level 80 logs every change of the tree, which the test waits for.
        scheduler = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        scheduler.running()
        port = int(scheduler.wait_for(r"Listening on port (\d+)").group(1))

        client = LineClient(port)
        self.assertEqual(client.exchange("take 12"), "OK")
        scheduler.wait_for(r'evnt /state/child/_ = "/show/p/elements/plain" inserted')
        log = scheduler.stderr()
        self.assertIn('evnt /state/as_run/_ = "Running: take on /show/p/elements/plain" inserted', log)
        self.assertIn('evnt /state/last_taken_element/path/_ = "/show/p/elements/plain" inserted', log)
        self.assertIn('evnt /state/last_taken_element/profile/_ = "/profiles/studio" inserted', log)

        # The service holds its answer: the children wait for it, then see
        # the new data.
        self.service.script("/take", "hold=1", payload("fresh", "S2"))
        self.assertEqual(client.exchange("PROGRAM_START 13"), "OK")
        deadline = time.monotonic() + WAIT
        while self.service.get("/_held") != "1" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.service.get("/_held"), "1")
        self.assertNotRegex(scheduler.stderr(), r'evnt /state/child/_ = "/show/p/elements/live"')
        self.service.get("/_release")
        scheduler.wait_for(r'evnt /show/p/elements/live/data/title/_ = "fresh".*'
                           r'evnt /state/child/_ = "/show/p/elements/live"')
        request = self.service.get("/_request?n=0")
        self.assertTrue(request.startswith("POST /take\nContent-Type: application/vnd.morvane.payload+xml\n"), request)
        self.assertIn("<value>old</value>", request)

        # An unknown ID and a bad line answer errors on the same connection;
        # netcat is a second client.
        self.assertEqual(client.exchange("take 99"), "ERROR: Received invalid ID: 99")
        self.assertEqual(client.exchange("take"), "ERROR: Received wrong syntax command, expected syntax is "
                                                  "COMMAND ID [TIMECODE FRAMERATE]")
        out = subprocess.run(["nc", "-N", "-w", "20", "127.0.0.1", str(port)], input="read 12\r\n",
                             capture_output=True, text=True, timeout=WAIT).stdout
        self.assertEqual(out, "OK\n")
        client.close()


if __name__ == "__main__":
    main()
