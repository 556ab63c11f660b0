#!/usr/bin/python3
"""The peers of examples/full.xml, for trying the whole system by hand and
for tests/e2e/show_e2e.py:

  engine   the fake render engine (fake_engine.py): the graphics handler
           (plexo) and the clip player (plexo_video) talk to it
  ticker   the scrolling-ticker service (fake_scrollwire.py): the ticker
           player of the element rotation (itemdriver) feeds it
  mvcp     the MVCP video server (fake_mvcp.py): one video port P1 with a
           clip, for the video server client (mvcp_host)
  preview  the preview server (preview_server.py) whose snapshot templates
           the HTTP interface puts into its feeds
  ncs      the newsroom system (mos/ncs.js over the npm MOS library): it
           listens on two ports and connects to the gateway's MOS ports
  devices  with --devices DIR, pty pairs (socat) for the serial devices:
           DIR/storyport.tty and DIR/smartport.tty are the server's ends,
           DIR/storyport-automation.tty and DIR/smartport-controller.tty
           the far ends, where an automation system or a controller (for
           example story_automation.py) is attached

    tests/peers/start_all.py [--logs DIR] [--gateway-ports LOWER,UPPER]
                             [--document examples/full.xml --write COPY]
                             [--database data/database.sqlite]
                             [--default-ports] [--devices DIR]

Every peer takes a free port outside the system's ephemeral range (one
stopped before its clients is then refused, never another program's
server), or with --default-ports the port examples/full.xml names for it
(then ./run.sh examples/full.xml runs the document as it is; the ports
must be free). One JSON line on standard output
gives them, {"engine": N, "ticker": N, "mvcp": N, "preview": N, "ncs_lower": N, "ncs_upper": N, "logs": DIR}.
With --write, COPY is the document with each default port of a peer
replaced by the peer's port (the listeners of the scheduler keep theirs):
run it with ./run.sh COPY. With --database, that SQLite file is made from
examples/database.sql when it does not exist (the document's database
namespace and database actors use data/database.sqlite, relative to the
folder the server starts in). The byte logs of the peers are in DIR: the
engine's requests (engine-requests.jsonl), the ticker service's lines
(ticker.jsonl), the video server's (mvcp.jsonl) and every line of the newsroom
system (ncs.jsonl).

The newsroom system is driven by JSON lines on standard input, passed on
as they are (mos/ncs.js lists the commands), for example
  {"id": 1, "cmd": "roCreate", "ro": "RO1", "slug": "S", "stories": [{"id": "A", "items": ["A1"]}]}

SIGINT or SIGTERM stops every peer (they run in sessions of their own, so
a Ctrl-C reaches only this script, which ends them in order); the script then exits 0. The npm MOS
library comes from MOS_PEER_NODE_MODULES, else tests/peers/mos/node_modules
(`npm ci --prefix tests/peers/mos`); without it only the engine runs.
"""

import argparse
import json
import os
import queue
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from e2e_support import free_port, start_pty_pair  # noqa: E402

# The defaults that examples/full.xml names for its peers and its own
# listeners.
ENGINE_PORT = 6100
TICKER_PORT = 6301
PREVIEW_PORT = 8600
MVCP_PORT = 5250
NCS_LOWER, NCS_UPPER = 10540, 10541
GATEWAY_LOWER, GATEWAY_UPPER, GATEWAY_ENGINES = 10640, 10641, 10642
LISTENERS = {
    "webhall": 8580, "stomp_host": 8581, "lanewatch_websocket": 8582, "twiglet": 8594,
    "pennork_websocket": 8595, "crashtrail": 8596, "vdcp_link": 9100, "cuewatch": 7010, "pbus": 9200,
    "gateway_lower": GATEWAY_LOWER, "gateway_upper": GATEWAY_UPPER, "gateway_engines": GATEWAY_ENGINES,
}

# What the engine answers the set-up of the graphics handler and of the
# clip player (one with pending players, whose clip states it reports).
ENGINE_RULES = [
    {"exact": "MAIN VERSION", "answer": "Version: 3.8.3.61429"},
    {"exact": "MAIN*CONFIGURATION*REFRESH_RATE GET", "answer": "0.04"},
    {"exact": "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET", "answer": "P"},
    {"exact": "SCENE INFO", "answer": ""},
    {"exact": "ONAIR GET_PEER_INFO", "answer": ""},
    {"exact": "SCENE NEW", "answer": "SCENE*#40"},
    {"exact": "TC*TC_INFO GET", "answer": "{0,'INTERNAL','TC'}"},
    {"regex": ".*\\*PENDING\\*SUPPORT GET", "answer": "1"},
]

# The ticker service runs each group at once and reports its queue empty,
# so the player goes on with the next element.
TICKER_SCRIPT = {
    "rules": [
        {"command": "AddGroupToRunOncePriorityQueue",
         "reply": [["$id", "ok"], ["*", "run", "$group", "$ticker"],
                   ["*", "event", "priority_size", "$ticker", "0"], ["*", "event", "at_end", "$ticker"]]},
        {"command": "ClearAll", "reply": [["$id", "ok"]]},
    ]
}

# The video server: one output port and one clip; its units are made on
# request and answer as U1, U2, ...
MVCP_SCRIPT = {
    "rules": [
        {"match": "ULS", "reply": "201 OK\r\n\r\n"},
        {"match": "PLS", "reply": "201 OK\r\nP1 OUT \"Port one\" VID\r\n\r\n"},
        {"match": "CLS", "reply": "201 OK\r\nclip1 mxf 10 10 00:00:00:00 00:00:10:00 * * 25\r\n\r\n"},
        {"match": "MON", "reply": "201 OK\r\n"},
        {"match": r"UADD P1 \* CONC \*", "reply": "201 OK\r\nU$c\r\n\r\n"},
    ]
}


def localize(text, ports):
    """The document text with each port number of `ports` (default ->
    actual) replaced where it stands as a value: an element's whole text,
    an attribute's whole value or the port of a URL on 127.0.0.1."""
    for default, actual in ports.items():
        text = re.sub(r'(>|="|//127\.0\.0\.1:)%d(<|"|/)' % default, r"\g<1>%d\g<2>" % actual, text)
    return text


def make_database(path):
    """The SQLite file of examples/database.sql at `path`, unless it exists."""
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(os.path.join(SOURCE, "examples", "database.sql"), encoding="utf-8") as f:
        script = f.read()
    tmp = path + ".part"
    with sqlite3.connect(tmp) as db:
        db.executescript(script)
    db.close()
    os.rename(tmp, path)


def announced_port(process, what):
    """The port a peer prints as its first line ("N" or "PORT N ...")."""
    line = process.stdout.readline()
    fields = line.split() if isinstance(line, str) else line.decode().split()
    if not fields:
        raise RuntimeError("%s did not start (is its port taken?)" % what)
    return int(fields[1] if fields[0] == "PORT" else fields[0])


def mos_modules():
    modules = os.environ.get("MOS_PEER_NODE_MODULES") or os.path.join(HERE, "mos", "node_modules")
    return modules if os.path.isdir(os.path.join(modules, "@mos-connection", "connector")) else None


class Newsroom:
    """mos/ncs.js: JSON lines in, every line out kept (and logged)."""

    def __init__(self, modules, lower, upper, gateway_lower, gateway_upper, log_path):
        env = dict(os.environ, NODE_PATH=modules)
        self.lower, self.upper = lower, upper
        self.process = subprocess.Popen(
            ["/usr/bin/node", os.path.join(HERE, "mos", "ncs.js"), str(lower), str(upper), str(free_port()),
             "127.0.0.1", str(gateway_lower), str(gateway_upper), "tollary.mos", "NCS1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, encoding="utf-8",
            start_new_session=True)
        self.log = open(log_path, "a", encoding="utf-8")
        self.lines = queue.Queue()
        self.seen = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.log.write(line)
                self.log.flush()
            self.lines.put(line.rstrip("\n"))

    def send(self, line):
        self.process.stdin.write(line.rstrip("\n") + "\n")
        self.process.stdin.flush()

    def line(self, pattern, timeout):
        """The first line so far (or within `timeout`) that matches, else None."""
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
        return None

    def drain(self):
        """Takes what arrived into `seen`."""
        while True:
            try:
                self.seen.append(self.lines.get_nowait())
            except queue.Empty:
                return

    def stop(self):
        if self.process.poll() is None:
            try:
                self.send(json.dumps({"id": 0, "cmd": "quit"}))
                self.process.stdin.close()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        with self.lock:
            self.log.close()


class Peers:
    """The peers, started; `ports` the defaults of the document mapped to theirs."""

    def __init__(self, logs, gateway_lower=GATEWAY_LOWER, gateway_upper=GATEWAY_UPPER, need_newsroom=False,
                 default_ports=False, devices=None):
        # Whatever fails on the way (a port taken, a missing library, an
        # interrupt) ends the peers already started: they would run on for
        # their lifetime and hold the ports the next attempt needs.
        self.engine = self.ticker = self.mvcp = self.preview = self.ncs = None
        self.devices = []
        try:
            self._start(logs, gateway_lower, gateway_upper, need_newsroom, default_ports, devices)
        except BaseException:
            self.stop()
            raise

    def _start(self, logs, gateway_lower, gateway_upper, need_newsroom, default_ports, devices):
        self.logs = logs
        os.makedirs(logs, exist_ok=True)
        self.rules = os.path.join(logs, "engine-rules.json")
        self.requests = os.path.join(logs, "engine-requests.jsonl")
        self.spool = os.path.join(logs, "engine-spool")
        with open(self.rules, "w") as f:
            json.dump(ENGINE_RULES, f)

        def port(default):
            return ["--port", str(default if default_ports else free_port())]

        self.engine = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "fake_engine.py"), "--rules", self.rules, "--log", self.requests,
             "--spool", self.spool, "--lifetime", str(7 * 24 * 3600)] + port(ENGINE_PORT),
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
        self.engine_port = announced_port(self.engine, "fake_engine.py")
        script = os.path.join(logs, "ticker-script.json")
        with open(script, "w") as f:
            json.dump(TICKER_SCRIPT, f)
        self.ticker_log = os.path.join(logs, "ticker.jsonl")
        self.ticker = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "fake_scrollwire.py"), "--script", script, "--log", self.ticker_log,
             "--lifetime", str(7 * 24 * 3600)] + port(TICKER_PORT),
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
        self.ticker_port = announced_port(self.ticker, "fake_scrollwire.py")
        script = os.path.join(logs, "mvcp-script.json")
        with open(script, "w") as f:
            json.dump(MVCP_SCRIPT, f)
        self.mvcp_log = os.path.join(logs, "mvcp.jsonl")
        self.mvcp = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "fake_mvcp.py"), "--script", script, "--log", self.mvcp_log,
             "--lifetime", str(7 * 24 * 3600)] + port(MVCP_PORT),
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True, text=True)
        self.mvcp_port = announced_port(self.mvcp, "fake_mvcp.py")
        self.preview = subprocess.Popen([PYTHON, os.path.join(HERE, "preview_server.py")]
                                        + [str(PREVIEW_PORT if default_ports else free_port())],
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
        self.preview_port = announced_port(self.preview, "preview_server.py")
        if devices:
            os.makedirs(devices, exist_ok=True)
            for near, far in (("storyport.tty", "storyport-automation.tty"),
                              ("smartport.tty", "smartport-controller.tty")):
                self.devices.append(start_pty_pair(os.path.join(devices, near), os.path.join(devices, far)))
        modules = mos_modules()
        if modules:
            lower, upper = (NCS_LOWER, NCS_UPPER) if default_ports else (free_port(), free_port())
            self.ncs = Newsroom(modules, lower, upper, gateway_lower, gateway_upper,
                                os.path.join(logs, "ncs.jsonl"))
        elif need_newsroom:
            raise RuntimeError("no npm MOS library: set MOS_PEER_NODE_MODULES or run npm ci --prefix tests/peers/mos")
        self.ports = {ENGINE_PORT: self.engine_port, TICKER_PORT: self.ticker_port, MVCP_PORT: self.mvcp_port, PREVIEW_PORT: self.preview_port}
        if self.ncs:
            self.ports.update({NCS_LOWER: self.ncs.lower, NCS_UPPER: self.ncs.upper})

    def summary(self):
        out = {"engine": self.engine_port, "ticker": self.ticker_port, "mvcp": self.mvcp_port, "preview": self.preview_port,
               "logs": self.logs}
        if self.ncs:
            out.update({"ncs_lower": self.ncs.lower, "ncs_upper": self.ncs.upper})
        return out

    def engine_commands(self):
        out = []
        if os.path.exists(self.requests):
            with open(self.requests) as f:
                for line in f:
                    record = json.loads(line)
                    if "command" in record:
                        out.append(record["command"])
        return out

    def datagram(self, text):
        """One feedback datagram of the engine (a clip state, say)."""
        os.makedirs(self.spool, exist_ok=True)
        tmp = os.path.join(self.spool, ".d")
        with open(tmp, "w") as f:
            f.write(text)
        os.rename(tmp, os.path.join(self.spool, "d%f" % time.monotonic()))

    def stop(self):
        for socat in self.devices:
            socat.terminate()
            socat.wait()
        if self.ncs:
            self.ncs.stop()
        for peer in (self.engine, self.ticker, self.mvcp, self.preview):
            if peer is None:
                continue
            if peer.poll() is None:
                peer.terminate()
                try:
                    peer.wait(10)
                except subprocess.TimeoutExpired:
                    peer.kill()
                    peer.wait()
            peer.stdout.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--logs", help="folder for the byte logs (default: a new temporary folder)")
    parser.add_argument("--gateway-ports", default="%d,%d" % (GATEWAY_LOWER, GATEWAY_UPPER),
                        help="the gateway's NCS-MOS-server and NCS-RO-server ports")
    parser.add_argument("--document", default=os.path.join(SOURCE, "examples", "full.xml"))
    parser.add_argument("--write", help="write the document with the peers' ports here")
    parser.add_argument("--database", help="make this SQLite file from examples/database.sql if missing")
    parser.add_argument("--default-ports", action="store_true", help="the ports examples/full.xml names")
    parser.add_argument("--devices", help="folder for the pty pairs of the serial devices (data for run.sh)")
    args = parser.parse_args()
    lower, upper = (int(p) for p in args.gateway_ports.split(","))
    logs = args.logs or tempfile.mkdtemp(prefix="tollary_peers_")

    stopping = threading.Event()
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: stopping.set())
    if args.database:
        make_database(args.database)
    peers = Peers(logs, lower, upper, default_ports=args.default_ports, devices=args.devices)
    try:
        if args.write:
            with open(args.document, encoding="utf-8") as f:
                text = f.read()
            with open(args.write, "w", encoding="utf-8") as f:
                f.write(localize(text, peers.ports))
        print(json.dumps(peers.summary()), flush=True)
        if peers.ncs:
            def forward():
                for line in sys.stdin:
                    if line.strip():
                        peers.ncs.send(line)
            threading.Thread(target=forward, daemon=True).start()
        while not stopping.wait(0.5):
            if peers.engine.poll() is not None or peers.ticker.poll() is not None or peers.preview.poll() is not None or peers.mvcp.poll() is not None or (peers.ncs and peers.ncs.process.poll() is not None):
                print("start_all.py: a peer ended; stopping", file=sys.stderr)
                break
    finally:
        peers.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
