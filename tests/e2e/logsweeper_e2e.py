#!/usr/bin/python3
"""End-to-end test of the log sweep: the real scheduler, its clock shifted
by faketime to a known day, sweeps its own data directory at start."""

import os
import signal
import time
import unittest

import e2e_support as support
from e2e_support import *  # noqa: F401,F403

DAY = "2030-06-15 12:00:00"
SWEEP = ('<logic><entry name="init">'
         '<logsweeper><older_than>7</older_than></logsweeper>'
         '</entry></logic>')


FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


@unittest.skipUnless(os.path.exists(FAKETIME_LIBRARY), "faketime is not installed")
class LogsweeperTest(Case):
    def test_old_engine_logs_go_and_recent_ones_stay(self):
        for name in ("qtol-20300601.log", "qtol-20300608.log", "qtol-20300614.log", "notes-20200101.log"):
            with open(os.path.join(self.data, name), "w") as f:
                f.write("old\n")
        self.write_doc(document(self.port).replace('<logic><entry name="init"/></logic>', SWEEP))
        env = dict(os.environ)
        # The shifted clock comes in by LD_PRELOAD, which the sanitizer
        # runtime would otherwise refuse to share the front with.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
        # The shifted clock by the preload itself: the faketime wrapper
        # would stand between the test's SIGINT and the program.
        env["LD_PRELOAD"] = FAKETIME_LIBRARY
        env["FAKETIME"] = "@" + DAY
        p = Scheduler(self, ["--no-persist", "-a", self.data, "-l", "85", self.doc], env=env)
        self.processes.append(p)
        p.running()
        p.wait_for(r"Deleting old log-file: qtol-20300601\.log")
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0, p.stderr())
        names = set(os.listdir(self.data))
        self.assertNotIn("qtol-20300601.log", names)
        for kept in ("qtol-20300608.log", "qtol-20300614.log", "notes-20200101.log", "qtol-20300615.log"):
            self.assertIn(kept, names)


if __name__ == "__main__":
    support.main()
