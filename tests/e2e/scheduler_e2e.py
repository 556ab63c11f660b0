#!/usr/bin/python3
"""End-to-end tests of the scheduler program: each case starts the real
binary from the build tree on a temporary data directory.

    scheduler_e2e.py --scheduler PATH [unittest names...]
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SCHEDULER = None

# How long to wait for something the program is expected to do. Sanitized
# builds are slow; these are limits on waiting, never on speed.
WAIT = 60.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Handler entries that make the plug-ins which listen on TCP ports take
# ports the system picks, so that runs at the same time never meet.
EPHEMERAL_LISTENERS = (
    '<handler type="twiglet" name="twiglet"><port>0</port></handler>'
    '<handler type="websocket" name="pennork_websocket"><port>0</port></handler>'
    '<handler type="websocket" name="lanewatch_websocket"><port>0</port></handler>'
)


def document(port, body=""):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        "<entry>\n"
        "  <scheduler><crashtrail_server_port>%d</crashtrail_server_port>%s</scheduler>\n"
        '  <logic><entry name="init"/></logic>\n'
        "%s"
        "</entry>\n" % (port, EPHEMERAL_LISTENERS, body)
    )


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Scheduler:
    """One scheduler process with its output collected in files."""

    def __init__(self, case, args, env=None, cwd=None):
        self.case = case
        self.stdout_path = os.path.join(case.dir, "stdout-%d.txt" % id(self))
        self.stderr_path = os.path.join(case.dir, "stderr-%d.txt" % id(self))
        environment = dict(os.environ)
        environment["TOLLARY_LOCK_FILE"] = case.lock_file
        environment["XDG_DATA_HOME"] = os.path.join(case.dir, "xdg")
        environment.pop("NOTIFY_SOCKET", None)
        environment.update(env or {})
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                [SCHEDULER] + args,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                env=environment,
                cwd=cwd or case.dir,
            )

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, "r", errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, "r", errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, source=None, timeout=WAIT):
        """Waits until the output (stderr by default) matches."""
        source = source or self.stderr
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = source()
            match = re.search(pattern, text, re.S)
            if match:
                return match
            if self.process.poll() is not None:
                text = source()
                match = re.search(pattern, text, re.S)
                if match:
                    return match
                self.case.fail(
                    "ended (%s) before %r:\n%s" % (self.process.returncode, pattern, text)
                )
            time.sleep(0.05)
        self.case.fail("no %r within %s s:\n%s" % (pattern, timeout, source()))

    def running(self):
        self.wait_for(r"Running initial logic\.")

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout=WAIT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            self.case.fail("did not end within %s s:\n%s" % (timeout, self.stderr()))

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Case(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="scheduler_e2e_")
        self.dir = self._tmp.name
        self.data = os.path.join(self.dir, "data")
        os.mkdir(self.data)
        self.lock_file = os.path.join(self.dir, "instance.lock")
        self.doc = os.path.join(self.data, "doc.xml")
        self.port = free_port()
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            p.end()
        self._tmp.cleanup()

    def start(self, args, **kwargs):
        p = Scheduler(self, args, **kwargs)
        self.processes.append(p)
        return p

    def write_doc(self, text=None, path=None):
        with open(path or self.doc, "w") as f:
            f.write(text if text is not None else document(self.port))

    def log_files(self, folder=None):
        folder = folder or self.data
        return [n for n in os.listdir(folder) if n.startswith("qtol-") and n.endswith(".log")]

    def log_text(self):
        text = ""
        for name in sorted(self.log_files()):
            with open(os.path.join(self.data, name), "r", errors="replace") as f:
                text += f.read()
        return text


class HelpTest(Case):
    def test_help_prints_usage_and_version_and_starts_nothing(self):
        p = self.start(["--help", "-a", self.data, "-l", "101"])
        self.assertEqual(p.wait(), 0)
        out = p.stdout()
        self.assertIn("Usage: %s [OPTION] [XML]" % SCHEDULER, out)
        self.assertIn("Load XML file into TREVO and run Tollary scheduler.", out)
        self.assertRegex(out, r"Tollary \d+\.\d+")
        self.assertIn("--no-persist", out)
        self.assertEqual(self.log_files(), [])
        self.assertFalse(os.path.exists(self.lock_file))


class LogLevelTest(Case):
    def test_a_level_above_100_falls_back_to_50(self):
        self.write_doc()
        p = self.start(["-a", self.data, "-l", "101", self.doc])
        p.wait_for(r"Bad log-level 101\.  Defaulting to 50\.")
        p.running()
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0)
        self.assertIn("Bad log-level 101.  Defaulting to 50.", self.log_text())


class SingleInstanceTest(Case):
    def test_a_second_instance_refuses_to_start_unless_forced(self):
        self.write_doc()
        first = self.start(["-a", self.data, self.doc])
        first.running()

        other_data = os.path.join(self.dir, "other")
        os.mkdir(other_data)
        other_doc = os.path.join(other_data, "doc.xml")
        self.write_doc(document(free_port()), other_doc)
        second = self.start(["-a", other_data, other_doc])
        self.assertEqual(second.wait(), 1)
        self.assertIn("A Tollary is already running.", second.stderr())
        self.assertNotIn("Running initial logic", second.stderr())

        forced = self.start(["-i", "-a", other_data, other_doc])
        forced.running()
        for p in (forced, first):
            p.signal(signal.SIGINT)
            self.assertEqual(p.wait(), 0)


class StopSignalTest(Case):
    def test_ctrl_c_writes_the_end_line_and_the_document_back(self):
        self.write_doc(document(self.port, "  <state><kept>value</kept></state>\n"))
        original = read_bytes(self.doc)
        p = self.start(["-a", self.data, self.doc])
        p.running()
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0)
        self.assertIn("Service end - [Ctrl-C caught]", p.stderr())
        self.assertNotIn("Service end - [normal]", p.stderr())
        written = read_bytes(self.doc)
        self.assertNotEqual(written, original)
        self.assertIn(b"Generated by", written)
        self.assertIn(b"<kept>value</kept>", written)
        self.assertEqual(read_bytes(self.doc + ".1"), original)
        subprocess.run(["xmllint", "--noout", self.doc], check=True)
        self.assertFalse(os.path.exists(self.doc + ".part"))

    def test_without_persisting_the_document_stays_as_it_was(self):
        self.write_doc()
        original = read_bytes(self.doc)
        p = self.start(["--no-persist", "-a", self.data, self.doc])
        p.running()
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0)
        self.assertIn("Service end - [Ctrl-C caught]", p.stderr())
        self.assertEqual(read_bytes(self.doc), original)
        self.assertFalse(os.path.exists(self.doc + ".1"))


class ServiceTest(Case):
    def test_service_mode_notifies_ready_and_stopping(self):
        self.write_doc()
        path = os.path.join(self.dir, "notify.sock")
        receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        receiver.bind(path)
        receiver.settimeout(WAIT)
        try:
            p = self.start(["--service", "-a", self.data, self.doc], env={"NOTIFY_SOCKET": path})

            def expect(assignment):
                deadline = time.monotonic() + WAIT
                seen = []
                while time.monotonic() < deadline:
                    try:
                        message = receiver.recv(4096).decode()
                    except socket.timeout:
                        break
                    seen.append(message)
                    if assignment in message.split("\n"):
                        return
                self.fail("no %s among %r" % (assignment, seen))

            expect("READY=1")
            p.signal(signal.SIGTERM)
            expect("STOPPING=1")
            self.assertEqual(p.wait(), 0)
        finally:
            receiver.close()
        # Service mode writes no console log; the end line is in the file.
        self.assertIn("Service end - [Shutdown]", self.log_text())
        self.assertIn(b"Generated by", read_bytes(self.doc))


class UnreadableDocumentTest(Case):
    CASES = [
        ("malformed", "<entry><scheduler></entry>\n"),
        ("empty", ""),
        ("not_xml", "\x00\x01\x02"),
    ]

    def check_refused(self, what, before=None):
        mtime = os.stat(self.doc).st_mtime_ns
        p = self.start(["-a", self.data, self.doc])
        code = p.wait()
        self.assertNotEqual(code, 0, what)
        err = p.stderr()
        self.assertEqual(err.count("Not starting"), 1, err)
        self.assertIn("Failed to read XML document " + self.doc, err)
        self.assertNotIn("Running initial logic", err)
        if before is not None:
            self.assertEqual(read_bytes(self.doc), before, what)
        self.assertEqual(os.stat(self.doc).st_mtime_ns, mtime, what)
        for suffix in (".1", ".2", ".part"):
            self.assertFalse(os.path.exists(self.doc + suffix), what + suffix)

    def test_a_document_that_does_not_read_is_left_untouched(self):
        for name, text in self.CASES:
            with self.subTest(name):
                self.write_doc(text)
                self.check_refused(name, read_bytes(self.doc))
                os.remove(self.doc)

    def test_a_folder_in_place_of_the_document_is_refused(self):
        os.mkdir(self.doc)
        self.check_refused("folder")

    @unittest.skipIf(os.geteuid() == 0, "root reads files without read permission")
    def test_a_document_without_read_permission_is_refused(self):
        self.write_doc()
        before = read_bytes(self.doc)
        os.chmod(self.doc, 0)
        try:
            self.check_refused("no permission")
        finally:
            os.chmod(self.doc, 0o644)
        self.assertEqual(read_bytes(self.doc), before)


EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "default.xml")


class ExampleDocumentTest(Case):
    def test_the_example_runs_its_initial_logic_and_is_written_back(self):
        with open(EXAMPLE) as f:
            text = f.read()
        self.assertIn("<crashtrail_server_port>8596</crashtrail_server_port>", text)
        # Other ports than the defaults, so that runs at the same time do not meet.
        text = text.replace(">8596<", ">%d<" % self.port)
        text = text.replace("<scheduler>", "<scheduler>" + EPHEMERAL_LISTENERS, 1)
        self.write_doc(text)
        p = self.start(["-a", self.data, self.doc])
        p.running()
        p.wait_for(r"Crashtrail server is listening", source=p.stdout)
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0)
        self.assertNotRegex(p.stderr(), r"(No actor settings|No plugin of type) \"set\"|Couldn't load plugin")
        self.assertNotIn("Address already in use", p.stderr())
        written = read_bytes(self.doc).decode()
        self.assertRegex(written, r'<entry name="started">The initial logic ran\.</entry>|<started>The initial logic ran\.</started>')
        subprocess.run(["xmllint", "--noout", self.doc], check=True)


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold blanks.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2:].split()[0] in ("Z", "X")


class CompanionTest(Case):
    def test_killing_the_engine_ends_the_companion(self):
        self.write_doc()
        p = self.start(["-a", self.data, self.doc])
        p.wait_for(r"Crashtrail server is listening to port %d" % self.port, source=p.stdout)
        companions = children_of(p.pid)
        self.assertEqual(len(companions), 1, companions)
        companion = companions[0]
        with open("/proc/%d/cmdline" % companion, "rb") as f:
            argv = f.read().split(b"\0")
        self.assertTrue(argv[0].endswith(b"/scheduler-crashtrail"), argv)
        self.assertEqual(argv[1:3], [str(self.port).encode(), str(p.pid).encode()])

        p.process.send_signal(signal.SIGKILL)
        p.process.wait()
        deadline = time.monotonic() + WAIT
        while not ended(companion) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(ended(companion))


class StallTest(Case):
    def test_a_stalled_engine_thread_gets_its_stack_listed(self):
        self.write_doc()
        p = self.start(
            ["-a", self.data, self.doc], env={"TOLLARY_TEST_STALL_ENGINE_SECONDS": "12"}
        )
        match = p.wait_for(
            r"Main thread is slow\..*Crashtrail of thread id: (\d+)\n(.*?#0 .*?)\n", timeout=WAIT
        )
        listing = match.group(2)
        self.assertIn("#1 ", p.stderr()[match.start(2):])
        self.assertTrue(listing)
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0)


def main():
    global SCHEDULER
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--scheduler":
        SCHEDULER = os.path.abspath(args[1])
        args = args[2:]
    if not SCHEDULER:
        sys.exit("usage: scheduler_e2e.py --scheduler PATH [tests...]")
    unittest.main(argv=[sys.argv[0], "-v"] + args)


if __name__ == "__main__":
    main()
