#!/usr/bin/python3
"""End-to-end tests of the operator console: the real scheduler runs in a
terminal of its own (a tmux session on a private socket); keys are typed
with send-keys and the screen is read with capture-pane. What the console
changes is read back over the Pennork control protocol."""

import os
import re
import shlex
import subprocess
import time

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import CAPABILITIES, Client

COMMAND = ('<set name="mark"><path>/data/marked</path>'
           '<value><var>1</var>+<var>2</var></value></set>')


class ConsoleCase(Case):
    def setUp(self):
        super().setUp()
        self.socket = os.path.join(self.dir, "tmux.sock")
        self.rc_file = os.path.join(self.dir, "rc.txt")
        self.stderr_file = os.path.join(self.dir, "stderr.txt")
        self.conf = os.path.join(self.dir, "tmux.conf")

    def tearDown(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        super().tearDown()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", self.conf] + list(args),
                              check=True, capture_output=True, text=True).stdout

    def start_in_terminal(self, args):
        env = {
            "TOLLARY_LOCK_FILE": self.lock_file,
            "XDG_DATA_HOME": os.path.join(self.dir, "xdg"),
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH", "HOME", "LD_LIBRARY_PATH"):
            if name in os.environ:
                env[name] = os.environ[name]
        # The program's log goes to the terminal too (the console's output
        # is logged like any standard output); the file keeps a copy.
        command = "cd %s && env -i %s %s %s 2>&1 | tee %s; echo ${PIPESTATUS[0]} > %s" % (
            shlex.quote(self.dir),
            " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env.items()),
            shlex.quote(support.SCHEDULER),
            " ".join(shlex.quote(a) for a in args),
            shlex.quote(self.stderr_file),
            shlex.quote(self.rc_file))
        with open(self.conf, "w") as f:
            f.write("set -g history-limit 100000\n")
        self.tmux("new-session", "-d", "-s", "console", "-x", "250", "-y", "50", "bash", "-c", command)

    def stderr(self):
        try:
            with open(self.stderr_file, "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for(self, pattern, source, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            match = re.search(pattern, source(), re.S)
            if match:
                return match
            time.sleep(0.1)
        self.fail("no %r in %s within %s s:\n%s\n--- stderr:\n%s" % (pattern, what, WAIT, source(), self.stderr()))

    def screen(self):
        try:
            return self.tmux("capture-pane", "-p", "-J", "-t", "console", "-S", "-100000")
        except subprocess.CalledProcessError:
            return ""

    def type(self, line):
        self.tmux("send-keys", "-t", "console", "-l", line)
        self.tmux("send-keys", "-t", "console", "Enter")

    def exit_code(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if os.path.exists(self.rc_file):
                with open(self.rc_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.1)
        self.fail("the scheduler did not end:\n" + self.stderr())


class ConsoleTest(ConsoleCase):
    def test_an_operator_browses_assigns_runs_and_exits(self):
        text = document(self.port, "  <data/>\n").replace("<entry>\n", '<entry format="2">\n', 1).replace(
            '<logic><entry name="init"/></logic>',
            '<logic><entry name="init"/><element><commands>%s</commands></element></logic>' % COMMAND)
        self.write_doc(text)
        self.start_in_terminal(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        match = self.wait_for(r'evnt /scheduler/twiglet/opened_port/_ = "(\d+)" inserted', self.stderr, "the log")
        control = int(match.group(1))
        self.wait_for(r"Running initial logic\.", self.stderr, "stderr")
        self.wait_for(r"Starting console reader thread", self.stderr, "stderr")

        # Ctrl-D on an empty line does not end the console.
        self.tmux("send-keys", "-t", "console", "C-d")
        self.type("pwd")
        self.wait_for(r" 50 /scheduler/console\n", self.screen, "the screen")
        self.type("ls /data")
        self.wait_for(r" 50 Contents of /data:", self.screen, "the screen")

        client = Client(self, control)
        try:
            self.assertEqual(client.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
            self.type("/data/typed = hello console")
            self.wait_until_text(client, "/data/typed", "hello console")
            # A command element with arguments, found from its folder.
            self.type("cd /logic/element/commands")
            self.wait_for(r" 50 /logic/element/commands\n", self.screen, "the screen")
            self.type('mark "two words" second')
            self.wait_until_text(client, "/data/marked", "two words+second")
        finally:
            client.close()

        self.type("list")
        self.wait_for(r" 50 === Pre Queue =+", self.screen, "the screen")
        self.type("exit")
        self.assertEqual(self.exit_code(), 0, self.stderr())

    def wait_until_text(self, client, path, expected):
        deadline = time.monotonic() + WAIT
        n = 10
        while time.monotonic() < deadline:
            n += 1
            reply = client.reply("%d get %s" % (n, path))
            if reply[1] == "ok" and expected in reply[2]:
                return
            time.sleep(0.1)
        self.fail("%s never held %r:\n%s" % (path, expected, self.stderr()))


class PlainConsoleCase(Case):
    """The scheduler with no terminal: standard input as the test gives it,
    standard error in a file."""

    def start_plain(self, **popen_args):
        self.write_doc()
        env = dict(os.environ)
        env["TOLLARY_LOCK_FILE"] = self.lock_file
        env["XDG_DATA_HOME"] = os.path.join(self.dir, "xdg")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
            popen_args.setdefault("stdout", err)
            process = subprocess.Popen(
                [support.SCHEDULER, "--no-persist", "-a", self.data, "-l", "80", self.doc],
                stderr=err, env=env, cwd=self.dir, **popen_args)
        self.addCleanup(self.end_plain, process)
        return process

    def end_plain(self, process):
        if process.poll() is None:
            process.kill()
            process.wait()
        if process.stdin:
            process.stdin.close()


class ConsoleInputTest(PlainConsoleCase):
    def test_typed_bytes_reach_the_log_escaped(self):
        # A line read from standard input that names no command: the
        # refusal quotes it, and the log shows its control bytes escaped,
        # never raw (an escape sequence would drive the terminal, a CR made
        # by "\\r" forge the start of a line).
        process = self.start_plain(stdin=subprocess.PIPE)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and "Starting console reader" not in self.log_text():
            time.sleep(0.1)
        process.stdin.write(b"a\x1b[2Jb\\r2027-01-01 FORGED\n")
        process.stdin.flush()
        wanted = "Invalid reference to 'a\\x1b[2Jb\\r2027-01-01'"
        while time.monotonic() < deadline and wanted not in self.log_text():
            time.sleep(0.1)
        log = self.log_text()
        self.assertIn(wanted, log)
        self.assertNotIn("\x1b", log)
        self.assertNotIn("\r2027-01-01", log)
        process.send_signal(2)
        self.assertEqual(process.wait(WAIT), 0)


class ConsoleNotFoundTest(PlainConsoleCase):
    def test_without_descriptor_0_the_console_says_so(self):
        process = self.start_plain(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   preexec_fn=lambda: os.close(0))
        deadline = time.monotonic() + WAIT
        text = ""
        while time.monotonic() < deadline:
            with open(self.stderr_path, "r", errors="replace") as f:
                text = f.read()
            if "Console not found" in text or "Starting console reader" in text:
                break
            time.sleep(0.1)
        self.assertIn("Console not found - no console reader thread created", text)
        self.assertNotIn("Starting console reader thread", text)
        process.send_signal(2)
        self.assertEqual(process.wait(WAIT), 0)


if __name__ == "__main__":
    support.main()
