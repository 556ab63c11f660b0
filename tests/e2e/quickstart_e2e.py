#!/usr/bin/python3
"""The users' documents, run: every `console` block of docs/quickstart.md
and docs/control-protocols.md is run against the real scheduler and its
output compared with what the document shows, so the documents cannot
drift from the program. And the installed layout: `cmake --install` into a
temporary folder, then the installed scheduler on the example document.

A `console` block holds commands and what they print:

    $ COMMAND            run with bash from the source folder; the lines
    OUTPUT               below it are what it prints (all of it)
    $ COMMAND &          started in the background; the lines below it must
    OUTPUT               appear in its output, in order
    $ COMMAND            an interactive program (nc, a peer on stdin):
    > INPUT              each `> ` line is typed into it, and the lines
    OUTPUT               after it must follow in its output
    $ ./run.sh DOC ...   the scheduler on a copy of DOC (this test starts
                         the build tree's program itself, with a free lock
                         file, in place of run.sh's release build)

In OUTPUT, `...` stands for any text within a line and, alone on a line,
for any number of lines. Each command runs once, as the document writes
it: one that reads what the server does in the background must wait for
it itself, as a user's run of it would.

The documents use the default ports; this test gives every server another,
free port (the same number replaced everywhere, in the commands, their
output, the documents and the files of docs/quickstart, which are copied),
and /tmp/quickstart (like any other file of /tmp that they name) is a
folder of the test's own."""

import codecs
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import e2e_support as support
from e2e_support import WAIT, Case, free_port

HERE = os.path.dirname(os.path.abspath(__file__))
# A log line and its level: "YYYY-MM-DD HH:MM:SS.mmm LEVEL message".
LOG_LEVEL = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ +(\d+) ")
SOURCE = os.path.dirname(os.path.dirname(HERE))

# The default ports the documents name, and the fake render engine's.
PORTS = (8580, 8581, 8582, 8594, 8595, 8596, 6100, 10540, 10541, 10542, 10640, 10641, 10642)
SCRATCH = "/tmp/quickstart"
# QUICKSTART_E2E_RECORD=SECONDS prints what each command prints after that
# many seconds instead of comparing: for writing the documents.
RECORD = float(os.environ.get("QUICKSTART_E2E_RECORD", "0"))


def grave_lines(log):
    """The lines of a log at level 20 or graver."""
    return [line for line in log.splitlines() if LOG_LEVEL.match(line) and int(LOG_LEVEL.match(line).group(1)) <= 20]


def local_ports(text, ports):
    """The text with each default port of `ports` (default -> own) replaced
    wherever it stands as a number of its own."""
    for port, mine in ports.items():
        text = re.sub(r"(?<![\d.])%d(?!\d)" % port, str(mine), text)
    return text


def with_listeners(text, ports):
    """A document that names no port of a listener gets one of `ports` (the
    examples leave most of them at their defaults)."""
    entries = ""
    for kind, name, port in (("twiglet", "twiglet", 8594), ("webhall", "webhall", 8580),
                             ("websocket", "pennork_websocket", 8595),
                             ("websocket", "lanewatch_websocket", 8582),
                             ("stomp_host", "stomp_host", 8581)):
        if 'name="%s"' % name not in text:
            entries += '<handler type="%s" name="%s"><port>%d</port>' % (kind, name, ports[port])
            if name == "lanewatch_websocket":
                entries += "<local_port>%d</local_port>" % ports[8581]
            entries += "</handler>"
    if "<crashtrail_server_port>" not in text:
        entries += "<crashtrail_server_port>%d</crashtrail_server_port>" % ports[8596]
    return text.replace("<scheduler>", "<scheduler>" + entries, 1)


def wait_until_idle(case, control_port):
    """Until the engine has run the initial logic: "Running initial
    logic." comes before the plug-ins are even made, and the examples'
    commands expect what the initial logic writes."""
    from pennork_client import Client
    c = Client(case, control_port)
    try:
        c.reply("1 protocol pennork noevents")
        deadline = time.monotonic() + WAIT
        n = 2
        while 'status="idle"' not in c.reply("%d get /scheduler 0" % n)[2]:
            case.assertLess(time.monotonic(), deadline, "the engine never went idle")
            n += 1
            time.sleep(0.1)
    finally:
        c.close()


def blocks(path):
    """The console blocks of a Markdown file, each a list of lines."""
    out, block = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if block is None and line.strip() == "```console":
                block = []
            elif block is not None and line.strip() == "```":
                out.append(block)
                block = None
            elif block is not None:
                block.append(line)
    return out


def steps(block):
    """(command, output lines, [(input, output lines)]) per `$` line."""
    out = []
    for line in block:
        if line.startswith("$ "):
            out.append([line[2:], [], []])
        elif not out:
            raise ValueError("output before the first command: %r" % line)
        elif out[-1][0].endswith("\\"):
            out[-1][0] = out[-1][0][:-1] + " " + line.strip()
        elif line.startswith("> "):
            out[-1][2].append((line[2:], []))
        elif out[-1][2]:
            out[-1][2][-1][1].append(line)
        else:
            out[-1][1].append(line)
    return out


def pattern(lines, whole_lines=True):
    """A regular expression for these output lines."""
    parts = []
    for line in lines:
        if line == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            text = r"[^\n]*?".join(re.escape(p) for p in line.split("..."))
            parts.append(text + (r"\r?\n" if whole_lines else ""))
    return "".join(parts)


class Reader:
    """Collects a process's output on a thread."""

    def __init__(self, stream):
        self.text = ""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        decoder = codecs.getincrementaldecoder("utf-8")("replace")
        while True:
            chunk = stream.read1(65536)
            with self.lock:
                self.text += decoder.decode(chunk, final=not chunk)
            if not chunk:
                return

    def get(self):
        with self.lock:
            return self.text


class DocumentCase(Case):
    """Runs the console blocks of one document."""

    def setUp(self):
        super().setUp()
        self.ports = {}
        while len(set(self.ports.values())) < len(PORTS):
            self.ports = {p: free_port() for p in PORTS}
        self.scratch = os.path.join(self.dir, "scratch")
        os.mkdir(self.scratch)
        self.files = os.path.join(self.dir, "files")
        shutil.copytree(os.path.join(SOURCE, "docs", "quickstart"), self.files)
        for name in os.listdir(self.files):
            path = os.path.join(self.files, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(self.local(text))
        self.background = []
        self.server = None
        self.env = dict(os.environ)
        self.env["TOLLARY_LOCK_FILE"] = self.lock_file

    def tearDown(self):
        for p in self.background:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        super().tearDown()

    def local(self, text):
        """The text with this test's ports and folders."""
        text = local_ports(text, self.ports)
        # Other files of /tmp (the serial device pair of the GPI example)
        # are the test's own too, as other runs may use the same names.
        text = re.sub(r"/tmp/(?!quickstart\b)(\w+)", lambda m: os.path.join(self.scratch, m.group(1)), text)
        text = text.replace(SCRATCH, self.scratch)
        text = text.replace("$PWD/docs/quickstart/", self.files + "/")
        return text.replace("docs/quickstart/", self.files + "/")

    def run_document(self, name):
        for block in blocks(os.path.join(SOURCE, "docs", name)):
            for command, output, session in steps(block):
                command = self.local(command)
                output = [self.local(line) for line in output]
                session = [(self.local(i), [self.local(line) for line in o]) for i, o in session]
                if "npm ci" in command and os.environ.get("MOS_PEER_NODE_MODULES"):
                    command = self.installed_modules(command)
                if command.startswith("./run.sh"):
                    self.start_server(command, output)
                elif command.endswith("&"):
                    self.start_background(command[:-1].strip(), output)
                elif session:
                    self.interactive(command, [(None, output)] + session)
                else:
                    self.foreground(command, output)

    def installed_modules(self, command):
        """An `npm ci --prefix DIR` of the MOS library: the build tree's
        npm ci fixture has installed the same package lock already, so DIR
        gets a link to it instead of a second download."""
        prefix = re.search(r"npm ci --prefix (\S+)", command).group(1)
        return "mkdir -p %s && ln -sfn %s %s/node_modules" % (prefix, os.environ["MOS_PEER_NODE_MODULES"], prefix)

    # ------------------------------------------------------------ kinds

    def start_server(self, command, output):
        """./run.sh DOC [OPTIONS]: the build tree's scheduler on a copy of
        DOC with this test's ports, once the previous one has stopped."""
        self.stop_server()
        words = command.split()[1:]
        document = "examples/default.xml"
        if words and not words[0].startswith("-"):
            document = words.pop(0)
        with open(os.path.join(SOURCE, document), encoding="utf-8") as f:
            text = self.local(f.read())
        text = with_listeners(text, self.ports)
        copy = os.path.join(self.data, os.path.basename(document))
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text)
        self.server = self.start(["--data-directory", self.data] + words + [copy])
        self.server.document = document
        self.server.running()
        self.wait_until_idle()
        self.expect_in(self.server.stderr, [line for line in output if not line.startswith("run.sh: ")])

    def stop_server(self):
        """SIGINT to the running server: it ends with exit code 0. The
        quick start's server logs nothing at level 20 or graver on the
        way, browsers and clients leaving included."""
        if not self.server:
            return
        self.server.signal(signal.SIGINT)
        self.assertEqual(self.server.wait(), 0, self.server.stderr()[-4000:])
        for report in ("AddressSanitizer", "LeakSanitizer", "runtime error:"):
            self.assertNotIn(report, self.server.stderr())
        if self.server.document == "examples/quickstart.xml":
            # The stop itself is said at level 20, and so is the clip
            # without a low-resolution copy (the page says so).
            said = ("Service end - [Ctrl-C caught]", "Missing lowres path for clip: clip01")
            self.assertEqual([line for line in grave_lines(self.server.stderr())
                              if not any(s in line for s in said)], [])
        self.server = None

    def wait_until_idle(self):
        wait_until_idle(self, self.ports[8594])

    def popen(self, command, stdin=subprocess.DEVNULL):
        p = subprocess.Popen(["/bin/bash", "-c", command], cwd=SOURCE, env=self.env, stdin=stdin,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.background.append(p)
        return p

    def start_background(self, command, output):
        p = self.popen(command)
        reader = Reader(p.stdout)
        self.expect_in(reader.get, output, command)

    def expect_in(self, source, lines, what=""):
        """Waits until every line of `lines` has appeared in order."""
        at = 0
        for line in lines:
            if line == "...":
                continue
            regex = re.compile(pattern([line], whole_lines=False))
            deadline = time.monotonic() + WAIT
            while True:
                m = regex.search(source(), at)
                if m:
                    at = m.end()
                    break
                if time.monotonic() > deadline:
                    self.fail("%s: no %r in:\n%s" % (what, line, source()[-4000:]))
                time.sleep(0.1)

    def foreground(self, command, output):
        if RECORD:
            time.sleep(RECORD)
        p = subprocess.run(["/bin/bash", "-c", command], cwd=SOURCE, env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=WAIT)
        text = p.stdout.decode("utf-8", "replace")
        if RECORD:
            sys.stderr.write("$ %s\n%s" % (command, text))
            return
        if text and not text.endswith("\n"):
            text += "\n"
        if not re.fullmatch(pattern(output), text, re.S):
            self.fail("$ %s\nprinted:\n%s\nnot:\n%s%s" % (command, text, "\n".join(output), self.server_log()))

    def interactive(self, command, session):
        p = self.popen(command, stdin=subprocess.PIPE)
        reader = Reader(p.stdout)
        at = 0
        scheduled = False
        for typed, output in session:
            if typed is not None:
                # A reader types the next line long after `schedule`
                # answered; the test waits until the scheduled work has
                # written what that line reads.
                read = re.match(r"\d+ get (\S+)", typed)
                if scheduled and read and not RECORD:
                    self.wait_until_present(read.group(1))
                scheduled = re.match(r"\d+ schedule ", typed) is not None
                p.stdin.write(typed.encode("utf-8") + b"\n")
                p.stdin.flush()
            if RECORD:
                time.sleep(RECORD)
                text = reader.get()
                sys.stderr.write("> %s\n%s" % (typed, text[at:]))
                at = len(text)
                continue
            regex = re.compile(pattern(output), re.S)
            deadline = time.monotonic() + WAIT
            while True:
                m = regex.match(reader.get(), at)
                if m:
                    at = m.end()
                    break
                if time.monotonic() > deadline:
                    self.fail("$ %s\n> %s\nprinted:\n%s\nnot:\n%s%s" % (
                        command, typed, reader.get()[at:], "\n".join(output), self.server_log()))
                time.sleep(0.05)
        p.stdin.close()
        os.killpg(p.pid, signal.SIGTERM)
        p.wait()

    def wait_until_present(self, path):
        """Asks for `path` on a connection of its own until it is there."""
        control = os.path.join(SOURCE, "docs", "quickstart", "control.py")
        deadline = time.monotonic() + WAIT
        while True:
            p = subprocess.run([sys.executable, control, "--port", str(self.ports[8594]), "get %s 0" % path],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=WAIT)
            text = p.stdout.decode("utf-8", "replace")
            if re.match(r"2 ok ", text):
                return
            if time.monotonic() > deadline:
                self.fail("%s never appeared: %s%s" % (path, text, self.server_log()))
            time.sleep(0.1)

    def server_log(self):
        return "\n--- scheduler:\n" + self.server.stderr()[-4000:] if self.server else ""


class QuickstartTest(DocumentCase):
    def test_every_step_of_the_quick_start_prints_what_it_shows(self):
        self.run_document("quickstart.md")
        self.stop_server()

    def test_the_client_shown_is_the_one_in_docs_quickstart(self):
        with open(os.path.join(SOURCE, "docs", "quickstart.md"), encoding="utf-8") as f:
            text = f.read()
        shown = re.search(r"```python\n(#!/usr/bin/python3\n.*?)```", text, re.S)
        self.assertTrue(shown, "no python block in docs/quickstart.md")
        with open(os.path.join(SOURCE, "docs", "quickstart", "control.py"), encoding="utf-8") as f:
            self.assertEqual(shown.group(1), f.read())


class QuickstartIdleTest(DocumentCase):
    """The quick start's server, with the render engine stand-in of its
    first step, logs nothing at level 20 or graver while nothing happens."""

    def test_an_idle_minute_logs_nothing_at_level_20_or_graver(self):
        start = blocks(os.path.join(SOURCE, "docs", "quickstart.md"))[1]
        engine, output, _ = steps(start)[0]
        os.makedirs(os.path.join(self.scratch, "spool"))
        self.start_background(self.local(engine)[:-1].strip(), [self.local(line) for line in output])
        self.start_server("./run.sh examples/quickstart.xml", [])
        at = len(self.server.stderr())
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.assertIsNone(self.server.process.poll(), self.server.stderr()[-4000:])
            time.sleep(1)
        self.assertEqual(grave_lines(self.server.stderr()[at:]), [])
        self.stop_server()


class ControlProtocolsTest(DocumentCase):
    def test_every_example_prints_what_it_shows(self):
        self.start_server("./run.sh examples/default.xml", [])
        self.run_document("control-protocols.md")
        self.stop_server()


class InstallTest(Case):
    """`cmake --install` of the build tree into a temporary prefix: every
    program, library and module of the build's bin/ is in the prefix, and
    the installed scheduler runs the example document from there, its sql
    handler on an SQLite file (the libraries it loads by file name)."""

    def test_the_installed_scheduler_runs_the_example(self):
        build = os.path.dirname(os.path.dirname(support.SCHEDULER))
        prefix = os.path.join(self.dir, "prefix")
        # Stripped: the sanitized build's debug information would make the
        # copy a gigabyte.
        done = subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--strip"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace")[-4000:])
        bin = os.path.join(prefix, "bin")
        built, installed = self.files(os.path.join(build, "bin")), self.files(bin)
        # Test-only parts stay in the build tree: the modules of
        # bin/test-plugin, the plug-in test host's library and the
        # benchmarks of bin/bench (a build with TOLLARY_BUILD_BENCH).
        test_only = {f for f in built
                     if f.startswith(("test-plugin/", "bench/")) or f.endswith("_testing.so")}
        self.assertTrue(test_only)
        self.assertEqual(sorted(built - test_only - installed), [], "left out of the prefix")
        self.assertEqual(sorted(installed - built), [], "in the prefix, not in the build")
        for name in ("scheduler", "libstoreback.so", "plugin/sql.qpx", "www/header.inc.html"):
            self.assertIn(name, installed)

        database = os.path.join(self.dir, "install.sqlite")
        subprocess.run(["/usr/bin/sqlite3", database, "CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2);"],
                       check=True)
        with open(os.path.join(SOURCE, "examples", "default.xml"), encoding="utf-8") as f:
            text = f.read()
        text = text.replace("<crashtrail_server_port>8596<", "<crashtrail_server_port>%d<" % self.port)
        text = text.replace("<scheduler>", "<scheduler>" + support.EPHEMERAL_LISTENERS
                            + '<handler type="sql" name="sql"><tnsname>sqlite:%s</tnsname></handler>' % database, 1)
        # An element to schedule: a query whose result lands in /state/count.
        text = text[:text.rindex("</entry>")] + (
            '<sql_test><sql name="count"><query>SELECT count(*) AS n FROM t</query>'
            "<resultpath>/state/count</resultpath></sql></sql_test></entry>\n")
        self.write_doc(text)
        support.SCHEDULER, saved = os.path.join(bin, "scheduler"), support.SCHEDULER
        try:
            p = self.start(["--data-directory", self.data, "-l", "80", self.doc], cwd=self.dir)
        finally:
            support.SCHEDULER = saved
        p.running()
        control = support.opened_port(p, "twiglet")
        p.wait_for(r"evnt /state/started/_ = \"The initial logic ran.\"")
        from pennork_client import Client
        c = Client(self, control)
        try:
            c.reply("1 protocol pennork noevents")
            self.assertIn("The initial logic ran.", c.reply("2 get /state/started")[2])
            self.assertEqual(c.reply("3 schedule /sql_test/count {0} {0} {0} {0}")[:2], ["3", "ok"])
            deadline = time.monotonic() + WAIT
            n = 4
            while True:
                r = c.reply("%d get /state/count" % n)
                if r[1] == "ok" and '<col name="n">2</col>' in r[2]:
                    break
                self.assertLess(time.monotonic(), deadline, r)
                n += 1
                time.sleep(0.1)
        finally:
            c.close()
        # The plug-ins and libraries came from the installed folder.
        with open("/proc/%d/maps" % p.pid) as f:
            maps = f.read()
        for name in ("plugin/twiglet.qpx", "plugin/sql.qpx", "libsequencer.so", "libstoreback.so"):
            self.assertIn(os.path.join(bin, name), maps)
        self.assertNotIn(os.path.join(build, "bin") + "/", maps)
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0, p.stderr()[-4000:])

    @staticmethod
    def files(top):
        """The files below top, as paths relative to it. Hidden folders are
        left out: the plug-in test host keeps its links to the modules in
        bin/.plugin-host-*, made and removed by tests running meanwhile."""
        out = set()
        for folder, subfolders, names in os.walk(top):
            subfolders[:] = [d for d in subfolders if not d.startswith(".")]
            out.update(os.path.relpath(os.path.join(folder, n), top) for n in names)
        return out


if __name__ == "__main__":
    support.main()
