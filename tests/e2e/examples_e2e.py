#!/usr/bin/python3
"""Every document of examples/ run as its guide runs it, with the
stand-ins the guide starts, and left idle: from its start to its stop
(SIGINT, exit code 0) the server logs no warning, no line at level 30 or
graver (level 20, the errors, among them), but the stop's own "Service end
- [Ctrl-C caught]". Nothing is wrong while it idles, so nothing may be said
to be. The time checks' "Performance warning: ..." lines are left out:
they tell how fast this machine ran the work (a sanitized build beside
other tests), which speaks of no fault of the example. At any level the
start writes no "No actor settings for ..." (an example declares the
handlers it uses) and no progress in pieces (lines of dots, lines without
their time and level), and the stop leaves no lock file of the document.

The guides (an example without one fails the test, so that a new one gets
its stand-ins here):
  default.xml    README "Run": the server alone
  quickstart.xml docs/quickstart.md §0: the render engine stand-in with the
                 page's rules
  gateway.xml    docs/quickstart.md §5: the gateway started by an item over
                 the control port, then the newsroom system stand-in
  newsroom.xml   its header: the server alone
  database.xml   its header: the SQLite file made from examples/database.sql
  full.xml       docs/quickstart.md §6: tests/peers/start_all.py with the
                 database and the serial devices' pty pairs

The examples run side by side, each on ports of its own (every default
port of the documents replaced), in a folder of its own that is its
working folder (the relative paths of database.xml and full.xml).

The idle window is IDLE_SECONDS once every example is idle, not a whole
minute: what repeats in the examples comes sooner. The longest period is
the MOS heartbeat (30 s, gateway.xml and full.xml); the autoconnector
retries every 10 s, the engine links every second, and a failing link is
reported at its first failure and then once a minute, so its first report
falls inside the run, which is checked from its start."""

import glob
import os
import re
import signal
import sys
import time

import e2e_support as support
from e2e_support import Case, free_port, sanitizer_report
from gateway_e2e import LinePeer
from pennork_client import Client
from quickstart_e2e import LOG_LEVEL, local_ports, wait_until_idle, with_listeners

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PEERS = os.path.join(SOURCE, "tests", "peers")
sys.path.insert(0, PEERS)
import start_all  # noqa: E402

IDLE_SECONDS = 40
WARNING_LEVEL = 30
# The stop is said at level 20; a time check's report measures the machine.
SAID = ("Service end - [Ctrl-C caught]", "Performance warning: ")
# Every port an example names: the server's listeners, the stand-ins' and
# the gateway's.
PORTS = (8580, 8581, 8582, 8594, 8595, 8596, 6100, 6301, 5250, 8600, 9100, 7010, 9200,
         10540, 10541, 10542, 10640, 10641, 10642)


def warnings(log):
    """The lines of a log at WARNING_LEVEL or graver, but those of SAID."""
    return [line for line in log.splitlines()
            if LOG_LEVEL.match(line) and int(LOG_LEVEL.match(line).group(1)) <= WARNING_LEVEL
            and not any(said in line for said in SAID)]


def untidy(log):
    """What a start and stop should not write at any level: a handler the
    example uses but does not declare, and progress written in pieces
    (a line of dots, a line without its time and level)."""
    said = []
    lines = log.splitlines()
    for i, line in enumerate(lines):
        level = LOG_LEVEL.match(line)
        if "No actor settings for" in line:
            said.append(line)
        elif level and re.fullmatch(r"(\[[^]]*\] )?\.+", line[level.end():].strip()):
            said.append(line)
        elif not level and ("Gateway started" in line or line.strip() in (".", "")):
            said.append("without time and level: %r after %r" % (line, lines[i - 1] if i else ""))
    return said


def mos_modules():
    modules = os.environ.get("MOS_PEER_NODE_MODULES", "")
    if not os.path.isdir(os.path.join(modules, "@mos-connection", "connector")):
        raise AssertionError("MOS_PEER_NODE_MODULES names no installed MOS library: %r" % modules)
    return modules


class Example:
    """One example document in its own folder, on its own ports."""

    def __init__(self, case, name):
        self.case, self.name = case, name
        self.folder = os.path.join(case.dir, os.path.splitext(name)[0])
        self.data = os.path.join(self.folder, "data")
        os.makedirs(self.data)
        self.ports = {}
        while len(set(self.ports.values())) < len(PORTS):
            self.ports = {p: free_port() for p in PORTS}
        self.peers = []
        self.server = None

    # ------------------------------------------------------ the guides

    def before_start(self):
        """The stand-ins that run before the server."""
        if self.name == "quickstart.xml":
            spool = os.path.join(self.folder, "spool")
            os.makedirs(spool)
            engine = self.peer([
                "/usr/bin/python3", os.path.join(PEERS, "fake_engine.py"), "--port", str(self.ports[6100]),
                "--rules", os.path.join(SOURCE, "docs", "quickstart", "engine-rules.json"),
                "--log", os.path.join(self.folder, "engine.log"), "--spool", spool, "--lifetime", "3600"])
            engine.line(r"^%d$" % self.ports[6100])
        elif self.name == "database.xml":
            start_all.make_database(os.path.join(self.data, "database.sqlite"))
        elif self.name == "full.xml":
            start_all.make_database(os.path.join(self.data, "database.sqlite"))
            mos_modules()
            peers = start_all.Peers(os.path.join(self.folder, "peers"), self.ports[10640], self.ports[10641],
                                    need_newsroom=True, devices=self.data)
            self.case.addCleanup(peers.stop)
            self.ports.update(peers.ports)
        elif self.name not in ("default.xml", "newsroom.xml", "gateway.xml"):
            self.case.fail("examples/%s: no guide in %s" % (self.name, os.path.basename(__file__)))

    def peer(self, argv, env=None):
        """A stand-in, ended after the server (or when the test ends)."""
        p = LinePeer(self.case, argv, env)
        self.peers.append(p)
        self.case.addCleanup(self.end_peer, p)
        return p

    @staticmethod
    def end_peer(p):
        if p.process.poll() is None:
            p.process.terminate()
            p.process.wait()
        p.process.stdin.close()

    def after_start(self):
        """What the guide does once the server is idle."""
        if self.name != "gateway.xml":
            return
        c = Client(self.case, self.ports[8594])
        try:
            c.reply("1 protocol pennork noevents")
            self.case.assertEqual(c.reply('2 schedule-xml {25}<gateway action="start"/>')[:2], ["2", "ok"])
        finally:
            c.close()
        self.server.wait_for(r"Gateway started\.")
        ncs = self.peer([
            "/usr/bin/node", os.path.join(PEERS, "mos", "ncs.js"), str(self.ports[10540]), str(self.ports[10541]),
            str(self.ports[10542]), "127.0.0.1", str(self.ports[10640]), str(self.ports[10641]), "tollary.mos",
            "NCS1"], {"NODE_PATH": mos_modules()})
        ncs.line('"PrimaryConnected":true')

    # ------------------------------------------------------ the server

    def start(self):
        self.before_start()
        with open(os.path.join(SOURCE, "examples", self.name), encoding="utf-8") as f:
            text = f.read()
        # The STOMP server's plug-in looks for its entry as it starts and
        # logs "No actor settings for "stomp_host" ..." when the document
        # has none yet (the channel-state plug-in adds it later); the entry
        # with_listeners adds would hide that.
        self.case.assertIn('name="stomp_host"', text, "examples/%s declares no STOMP server" % self.name)
        text = with_listeners(local_ports(text, self.ports), self.ports)
        document = os.path.join(self.data, self.name)
        with open(document, "w", encoding="utf-8") as f:
            f.write(text)
        # A lock file of its own: the examples run at the same time.
        self.server = self.case.start(["--data-directory", self.data, document],
                                      env={"TOLLARY_LOCK_FILE": os.path.join(self.folder, "instance.lock")},
                                      cwd=self.folder)

    def until_idle(self):
        self.server.running()
        wait_until_idle(self.case, self.ports[8594])
        self.after_start()

    def stop(self):
        """SIGINT; what went wrong, or None."""
        if self.server.process.poll() is not None:
            return "ended before its stop (%s):\n%s" % (self.server.process.returncode, self.server.stderr()[-4000:])
        self.server.signal(signal.SIGINT)
        code = self.server.wait()
        for peer in self.peers:
            self.end_peer(peer)
        log = self.server.stderr()
        report = sanitizer_report(log)
        if code != 0 or report:
            return "exit code %s%s:\n%s" % (code, ", " + report if report else "", log[-4000:])
        said = warnings(log) + untidy(log)
        # The document's lock file goes with the process that held it.
        said += ["left behind: " + name for name in os.listdir(self.data) if name.endswith(".lock")]
        return "\n".join(said) if said else None


class ExamplesIdleTest(Case):
    def test_no_example_logs_a_warning_from_start_to_stop_while_idle(self):
        names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(SOURCE, "examples", "*.xml")))
        self.assertIn("quickstart.xml", names)
        examples = [Example(self, name) for name in names]
        for e in examples:
            e.start()
        for e in examples:
            e.until_idle()
        deadline = time.monotonic() + IDLE_SECONDS
        while time.monotonic() < deadline:
            for e in examples:
                self.assertIsNone(e.server.process.poll(), "%s ended:\n%s" % (e.name, e.server.stderr()[-4000:]))
            time.sleep(1)
        problems = {e.name: e.stop() for e in examples}
        said = "".join("examples/%s:\n%s\n" % (name, p) for name, p in sorted(problems.items()) if p)
        if said:
            self.fail("\n" + said)


if __name__ == "__main__":
    support.main()
