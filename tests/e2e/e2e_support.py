#!/usr/bin/python3
"""Support for the end-to-end tests: each case starts the real scheduler
binary from the build tree on a temporary data directory. A test module
imports this and ends with `e2e_support.main()`; it runs as

    MODULE.py --scheduler PATH [unittest names...]
"""

import errno
import fcntl
import os
import random
import re
import resource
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


EPHEMERAL_RANGE_FILE = "/proc/sys/net/ipv4/ip_local_port_range"
DEFAULT_EPHEMERAL_RANGE = (32768, 60999)


def parse_port_range(text):
    """(low, high) from the text of ip_local_port_range; None unless it
    is two ports in order."""
    fields = text.split()
    if len(fields) != 2:
        return None
    try:
        low, high = int(fields[0]), int(fields[1])
    except ValueError:
        return None
    if low < 1 or high > 65535 or low > high:
        return None
    return low, high


def ephemeral_range(path=EPHEMERAL_RANGE_FILE):
    try:
        with open(path) as f:
            return parse_port_range(f.read()) or DEFAULT_EPHEMERAL_RANGE
    except OSError:
        return DEFAULT_EPHEMERAL_RANGE


def candidate_ports(ephemeral):
    """The inclusive range free_port draws from: from 20000 up to the
    ephemeral range, else above it, else from 1024 up to it, the first with
    room (the largest when none has), as kerrow::testing::candidate_ports."""
    floor, enough = 20000, 1000
    low, high = ephemeral
    best = None
    for r in ((floor, low - 1), (high + 1, 65535), (1024, low - 1)):
        size = r[1] - r[0] + 1
        if size >= enough:
            return r
        if size > 0 and (best is None or size > best[1] - best[0] + 1):
            best = r
    if best is None:
        raise RuntimeError("free_port: the ephemeral range leaves no port outside it")
    return best


def _can_bind(family, kind, address, port):
    try:
        s = socket.socket(family, kind)
    except OSError:
        return family == socket.AF_INET6  # a system without IPv6
    with s:
        try:
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            s.bind((address, port))
        except OSError as e:
            return family == socket.AF_INET6 and e.errno == errno.EADDRNOTAVAIL
    return True


def port_is_bindable(port, udp=False):
    """True when servers could bind `port` now on 127.0.0.1, 0.0.0.0 and
    [::] (no SO_REUSEADDR, so a port in TIME_WAIT is not)."""
    kinds = (socket.SOCK_STREAM, socket.SOCK_DGRAM) if udp else (socket.SOCK_STREAM,)
    return all(_can_bind(family, kind, address, port)
               for kind in kinds
               for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET, "0.0.0.0"),
                                       (socket.AF_INET6, "::")))


_random = random.Random(os.getpid() ^ time.time_ns())
_handed_out = set()
_reservations = []  # open lock files: the ports this process holds


def _lock_port_file(port):
    """An exclusive lock on a file named after `port`, shared by the test
    programs of the machine (the C++ tests' helper uses the same files):
    the descriptor holding it, False when another live program holds it,
    None when there is no shared folder (the bind check alone)."""
    folder = os.path.join(os.environ.get("TMPDIR") or "/tmp", "tollary-test-ports")
    try:
        os.makedirs(folder, exist_ok=True)
        fd = os.open(os.path.join(folder, str(port)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    except OSError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    return fd


def reserve_port(port):
    """Takes `port` for this process among the test programs of the
    machine, held until the process ends. False when another live program
    holds it."""
    fd = _lock_port_file(port)
    if fd is False:
        return False
    if fd is not None:
        _reservations.append(fd)
    return True


def free_port(udp=False, ephemeral=None):
    """A port for a listener that is told its port in advance. A port of
    the system's ephemeral range, once released, can be given to the next
    outgoing connection of any program (an engine link, a peer) before the
    listener binds it; so the port is taken outside that range, from a
    point of this process's own, never twice in one process and never one
    that another test program has reserved."""
    low, high = candidate_ports(ephemeral or ephemeral_range())
    count = high - low + 1
    start = _random.randrange(count)
    for step in range(count):
        port = low + (start + step) % count
        if port in _handed_out:
            continue
        # Reserved before the bind check: the check binds the port for a
        # moment, which must never meet the server of the program that
        # holds it.
        fd = _lock_port_file(port)
        if fd is False:
            continue
        if not port_is_bindable(port, udp):
            if fd is not None:
                os.close(fd)
            continue
        if fd is not None:
            _reservations.append(fd)
        _handed_out.add(port)
        return port
    raise RuntimeError("free_port: no free port in %d-%d" % (low, high))


# Handler entries that make the plug-ins which listen on TCP ports take
# ports the system picks, so that runs at the same time never meet. (The
# channel-state monitor declares the STOMP server's entry when it is
# missing, so every run has one.)
EPHEMERAL_LISTENERS = (
    '<handler type="twiglet" name="twiglet"><port>0</port></handler>'
    '<handler type="stomp_host" name="stomp_host"><port>0</port></handler>'
    '<handler type="websocket" name="pennork_websocket"><port>0</port></handler>'
    '<handler type="websocket" name="lanewatch_websocket"><port>0</port></handler>'
    '<handler type="webhall" name="webhall"><port>0</port></handler>'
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


def connect(port, timeout=WAIT):
    """A TCP connection to 127.0.0.1:port, retried until the server listens."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=timeout)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def opened_port(process, entry):
    """The port the listener of handler entry `entry` bound, from its
    `opened_port` (the program must log tree changes: `-l 80`). Asking for
    port 0 and reading it back never races other tests for a port."""
    match = process.wait_for(r'evnt /scheduler/%s/opened_port/_ = "(\d+)" inserted' % entry)
    return int(match.group(1))


def start_pty_pair(near, far, timeout=WAIT):
    """socat linking two ptys (raw, no echo) at the links `near` and `far`,
    once both links exist: the process, which the caller ends."""
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far],
                             stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + timeout
    while not (os.path.exists(near) and os.path.exists(far)):
        if socat.poll() is not None or time.monotonic() > deadline:
            socat.kill()
            socat.wait()
            raise RuntimeError("socat made no pty pair at %s" % near)
        time.sleep(0.05)
    return socat


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Scheduler:
    """One scheduler process with its output collected in files."""

    def __init__(self, case, args, env=None, cwd=None, nofile=None):
        self.case = case
        self.awaited = False  # the test waited for its end itself
        self.ended_on_its_own = False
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
                # A descriptor limit of its own (soft and hard), as
                # `prlimit --nofile=N` gives.
                preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))) if nofile else None,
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
        self.awaited = True
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            self.case.fail("did not end within %s s:\n%s" % (timeout, self.stderr()))

    def end(self):
        """Ends a scheduler that still runs the way an operator does, with
        SIGINT, and returns its exit code (-9 when it had to be killed after
        WAIT); None when the test waited for its end itself. One that ended
        before without the test waiting for it (a crash, a kill) returns its
        exit code all the same, so that its end is looked at."""
        if self.process.poll() is not None:
            if self.awaited:
                return None
            self.ended_on_its_own = True
            return self.process.returncode
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return -9


# What a sanitizer writes when it finds a fault (the run then fails).
SANITIZER_REPORTS = ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:")


def sanitizer_report(text):
    """The first sanitizer report's line in `text`, or None."""
    for line in text.splitlines():
        if any(report in line for report in SANITIZER_REPORTS):
            return line
    return None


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
        # Every scheduler the test left running ends on SIGINT with exit code
        # 0 and no sanitizer report: a fault in the shutdown, a leak or a
        # report at exit fails the case. One the test waited for itself
        # (its exit code is the test's to check) has its output looked at
        # all the same, however it ended.
        problems = []
        for p in self.processes:
            code = p.end()
            stderr = p.stderr()
            report = sanitizer_report(stderr)
            if code is None:
                if report:
                    problems.append("scheduler %d: exit code %s as the test waited, %s\n%s" % (
                        p.pid, p.process.returncode, report, stderr[stderr.find(report):][:12000]))
                continue
            if code != 0 or report:
                # The report from its start (where its first stack is), else
                # the end of the output.
                shown = stderr[stderr.find(report):][:12000] if report else stderr[-4000:]
                how = "before the end of the test" if p.ended_on_its_own else "on SIGINT"
                problems.append("scheduler %d: exit code %s %s%s\n%s" % (
                    p.pid, code, how, ", " + report if report else "", shown))
        self._tmp.cleanup()
        if problems:
            self.fail("\n".join(problems))

    def pty_pair(self, name="dev", far="far"):
        """A socat pty pair with its links in the test's folder, ended with
        the test (after its schedulers): the paths of both ends."""
        near, far = os.path.join(self.dir, name), os.path.join(self.dir, far)
        socat = start_pty_pair(near, far)
        self.addCleanup(socat.wait)
        self.addCleanup(socat.kill)
        return near, far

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


def main():
    global SCHEDULER
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--scheduler":
        SCHEDULER = os.path.abspath(args[1])
        args = args[2:]
    if not SCHEDULER:
        sys.exit("usage: MODULE.py --scheduler PATH [tests...]")
    unittest.main(argv=[sys.argv[0], "-v"] + args)

