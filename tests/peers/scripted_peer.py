"""What the scripted peers share (standard library only): the JSON script
a test may change while the peer runs, and the JSON-lines event log."""

import json
import os
import threading


class Script:
    """The script file's JSON value, read again whenever the file changes
    (its last content while it is missing); `empty()` without a file and
    before the first read."""

    def __init__(self, path, empty=dict):
        self.path = path
        self.empty = empty
        self.stamp = None
        self.data = empty()
        self.lock = threading.Lock()

    def current(self):
        with self.lock:
            if not self.path:
                return self.empty()
            try:
                st = os.stat(self.path)
                # File times tick coarsely; a file renamed into place has a
                # new inode, so two quick rewrites still count as changes.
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
