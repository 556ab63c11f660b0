#!/usr/bin/python3
"""End-to-end support for handlers of render engines: the real scheduler
with handler entries on tests/peers/fake_engine.py, whose request log the
test reads back."""

import json
import os
import subprocess
import time

from e2e_support import WAIT, Case, document, free_port, opened_port

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "fake_engine.py")

# The answers a clip player (plexo_video) needs for its set-up.
CLIP_PLAYER_RULES = [
    {"exact": "MAIN*CONFIGURATION*REFRESH_RATE GET", "answer": "0.04"},
    {"exact": "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET", "answer": "P"},
    {"exact": "SCENE INFO", "answer": ""},
    {"exact": "ONAIR GET_PEER_INFO", "answer": ""},
    {"exact": "SCENE NEW", "answer": "SCENE*#40"},
    {"regex": ".*\\*PENDING\\*SUPPORT GET", "answer": "0"},
    {"exact": "MAIN VERSION", "answer": "Version: 3.8.3.61429"},
]


class EngineCase(Case):
    """A scheduler with one handler on the fake render engine."""

    def start_engine(self, rules):
        """The fake engine with these rules; its port is fake_port, a free
        port: once the fake is gone, the scheduler's links to it are refused
        instead of reaching another test's server on a reused port."""
        self.rules = os.path.join(self.dir, "rules.json")
        self.requests = os.path.join(self.dir, "requests.log")
        self.spool = os.path.join(self.dir, "spool")
        with open(self.rules, "w") as f:
            json.dump(rules, f)
        self.fake = subprocess.Popen(
            ["/usr/bin/python3", FAKE, "--rules", self.rules, "--log", self.requests, "--spool", self.spool,
             "--lifetime", "250", "--port", str(free_port())],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop_fake)
        self.fake_port = int(self.fake.stdout.readline())

    def launch(self, rules, handler_of_port, show, logic=""):
        """`logic` joins the document's /logic."""
        self.start_engine(rules)
        body = '  <state><fb/></state>\n' + show
        text = document(self.port, body).replace("</scheduler>", handler_of_port(self.fake_port) + "</scheduler>")
        text = text.replace('<entry name="init"/>', '<entry name="init"/>' + logic, 1)
        self.write_doc(text)
        self.scheduler = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        self.control = opened_port(self.scheduler, "twiglet")
        self.scheduler.running()

    def stop_fake(self):
        self.fake.kill()
        self.fake.wait()
        self.fake.stdout.close()

    def commands(self):
        out = []
        if os.path.exists(self.requests):
            with open(self.requests) as f:
                for line in f:
                    record = json.loads(line)
                    if "command" in record:  # not the joined chunk records
                        out.append(record["command"])
        return out

    def until(self, done, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if done():
                return
            time.sleep(0.05)
        self.fail("never %s; engine got %r\n%s" % (what, self.commands(), self.scheduler.stderr()[-4000:]))

    def set_rules(self, rules):
        """The fake reads a rewritten rules file on its next request."""
        tmp = self.rules + ".tmp"
        with open(tmp, "w") as f:
            json.dump(rules, f)
        os.rename(tmp, self.rules)

    def datagram(self, text):
        os.makedirs(self.spool, exist_ok=True)
        tmp = os.path.join(self.spool, ".d")
        with open(tmp, "w") as f:
            f.write(text)
        os.rename(tmp, os.path.join(self.spool, "d%f" % time.monotonic()))
