#!/usr/bin/python3
"""End-to-end test of the VDCP device: the real scheduler with a vdcp_link
handler over a playlist, asked by netcat and by the automation peer
(tests/peers/vdcp_automation.py) over TCP and over a socat pty pair."""

import os
import re
import shutil
import subprocess
import time

from e2e_support import *

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "vdcp_automation.py")

BODY = ('  <show><playlist name="p"><elements>'
        '<entry name="ABC"/><entry name="DEF"/><entry name="CLIP01"/>'
        "</elements></playlist></show>\n")

# An ID LIST of the three IDs: count 0, then each padded to 8 bytes.
ID_LIST = ("02 1c 30 91 00 00 41 42 43 20 20 20 20 20 44 45 46 20 20 20 20 20 "
           "43 4c 49 50 30 31 20 20")


def handler(settings):
    return ('<handler type="vdcp_link" name="vdcp_link">%s'
            "<element_collection>/show/p</element_collection></handler>" % settings)


def peer(*args):
    out = subprocess.run(["/usr/bin/python3", PEER] + list(args), capture_output=True, text=True, timeout=60)
    return out.stdout + out.stderr


class VdcpCase(Case):
    def start_with(self, settings):
        text = document(self.port, BODY).replace("</scheduler>", handler(settings) + "</scheduler>")
        self.write_doc(text)
        self.scheduler = self.start(["--no-persist", "-a", self.data, "-l", "50", self.doc])
        self.scheduler.running()

    def sources(self):
        return self.scheduler.stderr() + self.scheduler.stdout() + self.log_text()


class VdcpTcpTest(VdcpCase):
    def test_port_status_and_id_list_over_tcp(self):
        self.start_with("<transport_deviation>tcp</transport_deviation><port>0</port>")
        match = self.scheduler.wait_for(r"Listening to port (\d+)", source=self.sources)
        port = match.group(1)
        # bash: the printf of dash knows no \x escapes.
        out = subprocess.run(["/bin/bash", "-c",
                              "printf '\\x02\\x03\\x30\\x05\\x00\\xcb' | nc -q1 127.0.0.1 %s | xxd -p" % port],
                             capture_output=True, text=True, timeout=60).stdout
        self.assertEqual(out.strip(), "02033085004b")
        # The device serves one client at a time: the next after nc is gone.
        deadline = time.monotonic() + WAIT
        while True:
            got = peer("--tcp", "127.0.0.1:" + port, "frame=3011", "recv=29")
            if "recv " in got or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        received = " ".join(line[5:] for line in got.splitlines() if line.startswith("recv "))
        self.assertTrue(received.startswith(ID_LIST), got)


class VdcpSerialTest(VdcpCase):
    def test_id_list_over_a_pty_pair(self):
        dev, far = self.pty_pair()
        self.start_with("<port>%s</port>" % dev)
        self.scheduler.wait_for(r"Opening a serial port on port", source=self.sources)
        deadline = time.monotonic() + WAIT
        while True:
            got = peer("--serial", far, "frame=3005", "recv=6", "frame=3011", "recv=29",
                       "frame=3016414243202020202020", "recv=8")
            if "error" not in got or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        received = " ".join(line[5:] for line in got.splitlines() if line.startswith("recv "))
        self.assertIn("02 03 30 85 00 4b", received, got)
        self.assertIn(ID_LIST, received, got)
        self.assertIn("02 05 30 96 01 00 00 39", received, got)


if __name__ == "__main__":
    main()
