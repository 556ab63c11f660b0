#!/usr/bin/python3
"""run.sh's own logic, with stand-ins for the package installer, CMake and
the server in a copy of it: which document the server gets, and what it
says when the server ends with an error."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_script(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunShTest(unittest.TestCase):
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
