#!/usr/bin/python3
"""End-to-end test of the GPI handler: the real scheduler with `gpi` on a
socat pty pair and an SRC-8 box (tests/peers/gpi_box.py) whose frame runs
the trigger logic and which receives a GPO item's output command, and
`gpi` with networked I/O modules (tests/peers/seamax_modules.py) whose
line status Pennork `get` follows."""

import os
import subprocess
import time

from e2e_support import *
from pennork_client import DeviceCase

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")


class Peer:
    """A peer answering one line per command line on its standard input."""

    def __init__(self, argv):
        self.process = subprocess.Popen(["/usr/bin/python3"] + argv, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def line(self):
        return self.process.stdout.readline().rstrip("\n")

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.line()

    def close(self):
        self.process.kill()
        self.process.wait()


class GpiCase(DeviceCase):
    def setUp(self):
        super().setUp()
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        super().tearDown()

    def until(self, what, done):
        deadline = time.monotonic() + WAIT
        while True:
            value = what()
            if done(value):
                return value
            if time.monotonic() > deadline:
                self.fail("never as expected; last %r\n%s" % (value, self.sources()[-3000:]))
            time.sleep(0.1)


class GpiBoxTest(GpiCase):
    def test_a_frame_runs_the_trigger_logic_and_a_gpo_item_reaches_the_box(self):
        dev, far = self.pty_pair()
        box = Peer([os.path.join(PEERS, "gpi_box.py"), "--serial", far])
        self.peers.append(box)
        self.assertEqual(box.line(), "ready")
        logic = ('<sys><entry name="gpi"><entry name="DH0"><log name="up">input 0 went high</log></entry>'
                 '<entry name="ADR01"><log name="frame">frame 01 came</log></entry></entry></sys>')
        self.start_with('<handler type="gpi" name="gpi"><port>%s</port></handler>'
                        '<handler type="log" name="log"><phase>run</phase></handler>' % dev,
                        body=logic, init='<gpi name="relay">P0A</gpi>')
        self.until(lambda: box.command("received"), lambda r: "503041" in r)
        self.assertEqual(box.command("send " + b"-xx01".hex()), "ok")
        self.scheduler.wait_for(r"frame 01 came", source=self.sources)
        self.scheduler.wait_for(r"input 0 went high", source=self.sources)
        c = self.connect()
        reply = c.reply("2 get /scheduler/gpi 0")
        self.assertIn('status="good"', reply[2])
        self.assertIn("gpi handler running in SRC-8 mode", reply[2])


class GpiModulesTest(GpiCase):
    def test_line_status_follows_the_inputs(self):
        modules = Peer([os.path.join(PEERS, "seamax_modules.py"), "--units", "1"])
        self.peers.append(modules)
        port = int(modules.line().split()[1])
        self.start_with('<handler type="gpi" name="gpi"><box_type>SeaLevelMAX</box_type><SeaLevelMAX>'
                        "<IP>127.0.0.1:%d</IP><PollDelay>20000</PollDelay>"
                        '<Units><entry name="Unit-0"><SlaveId>1</SlaveId></entry></Units>'
                        "</SeaLevelMAX></handler>" % port)
        c = self.connect()
        n = [10]

        def line3():
            n[0] += 1
            reply = c.reply("%d get /scheduler/gpi/linestatus/in/line-3" % n[0])
            return reply[2] if len(reply) > 2 and reply[1] == "ok" else ""

        self.until(line3, lambda x: "LOW" in x)
        self.assertEqual(modules.command("inputs 1 0001000000000000"), "ok")
        self.until(line3, lambda x: "HIGH" in x)
        self.assertEqual(modules.command("inputs 1 0000000000000000"), "ok")
        self.until(line3, lambda x: "LOW" in x)


if __name__ == "__main__":
    main()
