"""What the scripted peers share (standard library only): the JSON script
a test may change while the peer runs, and the JSON-lines event log."""

import json
import os
import threading


class Script:
    """The script file's object, read again whenever the file changes (its
    last good content while it is missing); {} without a file."""

    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.data = {}
        self.lock = threading.Lock()

    def current(self):
        with self.lock:
            if not self.path:
                return {}
            try:
                st = os.stat(self.path)
                stamp = (st.st_mtime_ns, st.st_ino, st.st_size)
            except OSError:
                return self.data
            if stamp != self.stamp:
                with open(self.path, encoding="utf-8") as f:
                    self.data = json.load(f)
                self.stamp = stamp
            return self.data


class Log:
    """One JSON line per record appended to the file (nothing without one)."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, record):
        if not self.path:
            return
        with self.lock:
            with open(self.path, "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
