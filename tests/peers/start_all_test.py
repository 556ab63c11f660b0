#!/usr/bin/python3
"""start_all.Peers ends the stand-ins it started when a later one fails to
start, so none is left running (for its week-long lifetime) holding the
port that the next attempt needs."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import start_all  # noqa: E402
from e2e_support import free_port  # noqa: E402


class StartAllTest(unittest.TestCase):
    def setUp(self):
        self.started = []
        real = subprocess.Popen
        test = self

        class Recorded(real):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                test.started.append(self)

        subprocess.Popen = Recorded
        self.addCleanup(setattr, subprocess, "Popen", real)
        self.addCleanup(self.kill_all)
        saved = {name: getattr(start_all, name) for name in ("ENGINE_PORT", "TICKER_PORT", "MVCP_PORT", "PREVIEW_PORT")}
        for name, value in saved.items():
            self.addCleanup(setattr, start_all, name, value)

    def kill_all(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait()

    def test_a_stand_in_that_cannot_start_ends_those_started_before_it(self):
        held = socket.socket()
        held.bind(("127.0.0.1", 0))
        held.listen()
        self.addCleanup(held.close)
        # Each failure point: the stand-ins before it are running by then.
        cases = [("TICKER_PORT", "fake_scrollwire.py", 1), ("MVCP_PORT", "fake_mvcp.py", 2),
                 ("PREVIEW_PORT", "preview_server.py", 3)]
        for taken, script, before in cases:
            with self.subTest(taken=taken):
                first = len(self.started)
                for name in ("ENGINE_PORT", "TICKER_PORT", "MVCP_PORT", "PREVIEW_PORT"):
                    setattr(start_all, name, free_port())
                setattr(start_all, taken, held.getsockname()[1])
                logs = os.path.join(self.tmp(), taken)
                with self.assertRaisesRegex(RuntimeError, script + " did not start"):
                    start_all.Peers(logs, default_ports=True)
                self.assertEqual(len(self.started) - first, before + 1)
                running = [p.args[1] for p in self.started[first:] if p.poll() is None]
                self.assertEqual(running, [])

    def tmp(self):
        path = tempfile.mkdtemp(prefix="start_all_test_")
        self.addCleanup(shutil.rmtree, path, True)
        return path


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
