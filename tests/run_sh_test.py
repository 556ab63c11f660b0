#!/usr/bin/python3
"""run.sh's own logic, with stand-ins for the package installer, CMake and
the server in a copy of it: which document the server gets, and what it
says when the server ends with an error. With --scheduler PATH, also the
real server of a build tree in the copy: a stop signal to run.sh alone ends
the server as well."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import e2e_support as support  # noqa: E402

SCHEDULER = None


def write_script(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunShCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="run_sh_")
        self.addCleanup(shutil.rmtree, self.root)
        shutil.copy(os.path.join(SOURCE, "run.sh"), self.root)
        write_script(os.path.join(self.root, "scripts", "install-deps"), "exit 0\n")
        self.bin = os.path.join(self.root, "stand-ins")
        write_script(os.path.join(self.bin, "cmake"), "exit 0\n")
        # The server: what it was given, then the exit code the test chose.
        write_script(os.path.join(self.root, "build", "release", "bin", "scheduler"),
                     'echo "$@" > "$(dirname "$0")/given"\n'
                     'echo "The document is there but neither it nor its copies could be read.'
                     ' Not starting; the files are left as they are." >&2\n'
                     'exit "${SERVER_EXIT:-0}"\n')

    def run_sh(self, *args, code=0):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], SERVER_EXIT=str(code))
        return subprocess.run(["./run.sh"] + list(args), cwd=self.root, env=env, capture_output=True, text=True,
                              timeout=60)

    def given(self):
        with open(os.path.join(self.root, "build", "release", "bin", "given")) as f:
            return f.read().split()


class RunShTest(RunShCase):
    def test_a_failed_start_names_the_copy_to_remove(self):
        with open(os.path.join(self.root, "bad.xml"), "w") as f:
            f.write("<entry>")
        cases = [
            # (exit code of the server, whether run.sh names the copy)
            (3, True),
            (0, False),
        ]
        for code, named in cases:
            with self.subTest(code=code):
                done = self.run_sh("bad.xml", code=code)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertEqual(self.given(), ["--data-directory", "data", "data/bad.xml"])
                hint = "to start again from bad.xml, remove data/bad.xml (and data/bad.xml.1, data/bad.xml.2"
                self.assertEqual(hint in done.stderr, named, done.stderr)
        # The copy of the first run is what the later runs get.
        self.assertIn("data/bad.xml exists, running on it", done.stderr)

    def test_the_copy_itself_given_needs_no_hint(self):
        os.makedirs(os.path.join(self.root, "data"))
        with open(os.path.join(self.root, "data", "own.xml"), "w") as f:
            f.write("<entry/>")
        done = self.run_sh("data/own.xml", "-l", "95", code=3)
        self.assertEqual(done.returncode, 3)
        self.assertEqual(self.given(), ["--data-directory", "data", "-l", "95", "data/own.xml"])
        self.assertNotIn("to start again from", done.stderr)


class RunShEarlySignalTest(RunShCase):
    """A stop signal that reaches run.sh after its traps are set and before
    it knows the server's process id: a DEBUG trap (read from BASH_ENV)
    sends it to run.sh just before the id is taken. The server (a stand-in)
    must get it once it has taken its stop signals over."""

    def test_the_signal_is_kept_and_passed_on_once_the_server_runs(self):
        pid_file = os.path.join(self.root, "build", "release", "bin", "pid")
        got = os.path.join(self.root, "got")
        # The interpreter running this test, by its own path (no launcher
        # script in between): the server's process is the stand-in itself.
        server = os.path.join(self.root, "build", "release", "bin", "scheduler")
        with open(server, "w") as f:
            f.write("#!%s\n%s" % (sys.executable, STAND_IN_SERVER))
        os.chmod(server, 0o755)
        hook = os.path.join(self.root, "early-signal.bash")
        with open(os.path.join(self.root, "doc.xml"), "w") as f:
            f.write("<entry/>")
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number.name):
                if os.path.exists(got):
                    os.remove(got)
                with open(hook, "w") as f:
                    f.write("trap '[ \"$BASH_COMMAND\" != \"server_pid=\\$!\" ] || kill -s %s $$' DEBUG\n"
                            % number.name[3:])
                env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], BASH_ENV=hook)
                with tempfile.TemporaryFile(mode="w+") as err:
                    run_sh = subprocess.Popen(["./run.sh", "doc.xml"], cwd=self.root, env=env,
                                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
                    try:
                        code = run_sh.wait(support.WAIT)
                    except subprocess.TimeoutExpired:
                        run_sh.kill()
                        run_sh.wait()
                        end_stand_in(pid_file)
                        self.fail("run.sh waits for a server that never got the signal")
                    err.seek(0)
                    self.assertEqual(code, 0, err.read())
                with open(got) as f:
                    self.assertEqual(f.read(), number.name)


# A server that takes its stop signals over as the real one does (blocked,
# then waited for on a thread of their own), after a start of its own (the
# interpreter's); it writes its process id beside itself and, in its working
# folder, the first stop signal that comes.
STAND_IN_SERVER = """import os, signal, sys, threading
with open(os.path.join(os.path.dirname(sys.argv[0]), "pid"), "w") as f:
    f.write(str(os.getpid()))
stops = {signal.SIGTERM, signal.SIGHUP, signal.SIGINT}
signal.pthread_sigmask(signal.SIG_BLOCK, stops)
def wait():
    with open("got", "w") as f:
        f.write(signal.Signals(signal.sigwait(stops)).name)
waiter = threading.Thread(target=wait)
waiter.start()
waiter.join()
"""


def end_stand_in(pid_file):
    """Kills the stand-in server that a failed case left."""
    try:
        with open(pid_file) as f:
            pid = int(f.read())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            if b"/build/release/bin/scheduler\0" in f.read():
                os.kill(pid, signal.SIGKILL)
    except (OSError, ValueError):
        pass


class RunShSignalTest(RunShCase):
    """run.sh started as a service manager or `kill` would, its server the
    real one: the signal goes to run.sh's process alone."""

    def setUp(self):
        if not os.environ.get("RUN_SH_SCHEDULER"):
            self.skipTest("needs --scheduler PATH")
        super().setUp()
        # The real server in place of the release build: its pid first, so
        # the test can look for it after run.sh has ended (and end any left
        # running after a failure).
        write_script(os.path.join(self.root, "build", "release", "bin", "scheduler"),
                     'echo $$ >> "$(dirname "$0")/pids"\n'
                     'exec "$RUN_SH_SCHEDULER" "$@"\n')
        self.lock_file = os.path.join(self.root, "instance.lock")

    def start_run_sh(self, document, group=False):
        """run.sh on `document`; with `group`, in a process group of its own
        (as a terminal's foreground job)."""
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"],
                   TOLLARY_LOCK_FILE=self.lock_file, XDG_DATA_HOME=os.path.join(self.root, "xdg"))
        env.pop("NOTIFY_SOCKET", None)
        self.stderr_path = os.path.join(self.root, "stderr-%d.txt" % len(os.listdir(self.root)))
        with open(self.stderr_path, "wb") as err:
            run_sh = subprocess.Popen(["./run.sh", document], cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=err, start_new_session=group)
        self.addCleanup(self.end_left_over, run_sh)
        return run_sh

    def end_left_over(self, run_sh):
        # After a failure: neither run.sh nor its server outlives the test.
        if run_sh.poll() is None:
            run_sh.kill()
            run_sh.wait()
        for server in self.server_pids():
            try:
                if os.path.realpath("/proc/%d/exe" % server) == os.path.realpath(os.environ["RUN_SH_SCHEDULER"]):
                    os.kill(server, signal.SIGKILL)
            except OSError:
                pass

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def wait_for_text(self, process, text):
        deadline = time.monotonic() + support.WAIT
        while text not in self.stderr():
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                self.fail("no %r:\n%s" % (text, self.stderr()))
            time.sleep(0.05)

    def server_pids(self):
        """The servers started so far, the last one last."""
        try:
            with open(os.path.join(self.root, "build", "release", "bin", "pids")) as f:
                return [int(line) for line in f.read().split()]
        except OSError:
            return []

    def server_pid(self):
        return self.server_pids()[-1]

    def test_a_stop_signal_to_run_sh_ends_the_server_and_writes_the_document_back(self):
        cases = [
            # (signal to run.sh, the end line of the server)
            (signal.SIGTERM, "Service end - [Shutdown]"),
            (signal.SIGHUP, "Service end - [Ctrl-Close caught]"),
            (signal.SIGINT, "Service end - [Ctrl-C caught]"),
        ]
        for number, end_line in cases:
            with self.subTest(signal=number.name):
                name = "doc-%s.xml" % number.name
                with open(os.path.join(self.root, name), "w") as f:
                    f.write(support.document(support.free_port(), "  <state><kept>value</kept></state>\n"))
                run_sh = self.start_run_sh(name)
                self.wait_for_text(run_sh, "Running initial logic.")
                server = self.server_pid()
                run_sh.send_signal(number)
                try:
                    code = run_sh.wait(support.WAIT)
                except subprocess.TimeoutExpired:
                    run_sh.kill()
                    os.kill(server, signal.SIGKILL)
                    self.fail("run.sh did not end:\n" + self.stderr())
                self.assertEqual(code, 0, self.stderr())
                self.assertIn(end_line, self.stderr())
                self.assertIsNone(support.sanitizer_report(self.stderr()), self.stderr())
                # The server ended (run.sh reaped it) and wrote the copy back.
                with self.assertRaises(ProcessLookupError):
                    os.kill(server, 0)
                written = support.read_bytes(os.path.join(self.root, "data", name))
                self.assertIn(b"Generated by", written)
                self.assertIn(b"<kept>value</kept>", written)

    def test_ctrl_c_reaches_the_server_and_run_sh_together(self):
        # A terminal's Ctrl-C goes to the whole foreground process group:
        # the server gets it directly and once more from run.sh.
        with open(os.path.join(self.root, "doc.xml"), "w") as f:
            f.write(support.document(support.free_port()))
        run_sh = self.start_run_sh("doc.xml", group=True)
        self.wait_for_text(run_sh, "Running initial logic.")
        server = self.server_pid()
        os.killpg(run_sh.pid, signal.SIGINT)
        self.assertEqual(run_sh.wait(support.WAIT), 0, self.stderr())
        with self.assertRaises(ProcessLookupError):
            os.kill(server, 0)
        # Both reach the server: one stop, one end line.
        self.assertEqual(self.stderr().count("Service end - "), 1, self.stderr())
        self.assertIn("Service end - [Ctrl-C caught]", self.stderr())
        self.assertIsNone(support.sanitizer_report(self.stderr()), self.stderr())
        self.assertIn(b"Generated by", support.read_bytes(os.path.join(self.root, "data", "doc.xml")))


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--scheduler":
        os.environ["RUN_SH_SCHEDULER"] = os.path.abspath(args[1])
        args = args[2:]
    unittest.main(argv=[sys.argv[0]] + args)
