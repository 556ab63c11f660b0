"""A STOMP client for the server tests, built on python3-stomp.

fanout PORT: connects with 1.2, subscribes ids a and b to /topic/x, waits for
two messages and prints one line per message.
old PORT: connects with 1.0 only and prints the ERROR frame's message.
"""

import signal
import sys
import threading

import stomp

signal.alarm(30)  # never outlive a test that went wrong


class recorder(stomp.ConnectionListener):
    def __init__(self):
        self.changed = threading.Condition()
        self.messages = []
        self.errors = []

    def on_message(self, frame):
        with self.changed:
            self.messages.append(frame)
            self.changed.notify_all()

    def on_error(self, frame):
        with self.changed:
            self.errors.append(frame)
            self.changed.notify_all()

    def wait(self, test):
        with self.changed:
            return self.changed.wait_for(test, timeout=20)


def fanout(port):
    conn = stomp.Connection([("127.0.0.1", port)])
    got = recorder()
    conn.set_listener("", got)
    conn.connect(wait=True)
    conn.subscribe("/topic/x", id="a")
    conn.subscribe("/topic/x", id="b")
    if not got.wait(lambda: len(got.messages) >= 2):
        print("timed out", flush=True)
        return 1
    for m in got.messages:
        h = m.headers
        print("MESSAGE subscription=%s message-id=%s destination=%s content-type=%s body=%s"
              % (h["subscription"], h["message-id"], h["destination"], h.get("content-type"), m.body), flush=True)
    conn.disconnect()
    return 0


def old(port):
    conn = stomp.Connection10([("127.0.0.1", port)])
    got = recorder()
    conn.set_listener("", got)
    conn.connect(wait=False)
    if not got.wait(lambda: got.errors):
        print("timed out", flush=True)
        return 1
    print("ERROR message=%s" % got.errors[0].headers.get("message"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit({"fanout": fanout, "old": old}[sys.argv[1]](int(sys.argv[2])))
