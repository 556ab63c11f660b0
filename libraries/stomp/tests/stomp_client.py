"""A STOMP client for the server tests, built on python3-stomp.

fanout PORT: connects with 1.2, subscribes ids a and b to /topic/x, waits for
two messages and prints one line per message.
old PORT: connects with 1.0 only and prints the ERROR frame's message.
colon PORT: connects with 1.2 and a passcode holding a colon (CONNECT is
never escaped, so it goes raw), subscribes with a receipt and prints the
CONNECTED version and the receipt.
bad PORT: connects with 1.2, sends a SEND with a receipt and a line end in
a header name (python3-stomp escapes values only; its header lines go in
name order, the receipt's first), and prints the ERROR frame and the end
of the connection.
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
        self.connected = []
        self.receipts = []
        self.disconnected = False

    def note(self, kept, frame):
        with self.changed:
            kept.append(frame)
            self.changed.notify_all()

    def on_connected(self, frame):
        self.note(self.connected, frame)

    def on_receipt(self, frame):
        self.note(self.receipts, frame)

    def on_message(self, frame):
        self.note(self.messages, frame)

    def on_error(self, frame):
        self.note(self.errors, frame)

    def on_disconnected(self):
        with self.changed:
            self.disconnected = True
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


def connected(conn, got, passcode=None):
    """Connects; False, with the reason printed, when no CONNECTED came."""
    conn.set_listener("", got)
    conn.connect("user", passcode, wait=False)
    if not got.wait(lambda: got.connected or got.errors):
        print("timed out", flush=True)
        return False
    if got.errors:
        print("ERROR message=%s" % got.errors[0].headers.get("message"), flush=True)
        return False
    print("CONNECTED version=%s" % got.connected[0].headers.get("version"), flush=True)
    return True


def colon(port):
    conn = stomp.Connection12([("127.0.0.1", port)])
    got = recorder()
    if not connected(conn, got, "pa:ss"):
        return 0
    conn.subscribe("/state", "s", headers={"baseurl": "http://x/"}, receipt="r")
    if not got.wait(lambda: got.receipts or got.errors):
        print("timed out", flush=True)
        return 1
    for f in got.receipts:
        print("RECEIPT receipt-id=%s" % f.headers.get("receipt-id"), flush=True)
    for f in got.errors:
        print("ERROR message=%s" % f.headers.get("message"), flush=True)
    conn.disconnect()
    return 0


def bad(port):
    conn = stomp.Connection12([("127.0.0.1", port)])
    got = recorder()
    if not connected(conn, got):
        return 0
    conn.send("/a", "abc", headers={"z\nno colon": "v"}, receipt="r1")
    if not got.wait(lambda: got.disconnected):
        print("timed out", flush=True)
        return 1
    for f in got.errors:
        print("ERROR message=%s receipt-id=%s" % (f.headers.get("message"), f.headers.get("receipt-id")), flush=True)
    print("DISCONNECTED", flush=True)
    return 0


if __name__ == "__main__":
    modes = {"fanout": fanout, "old": old, "colon": colon, "bad": bad}
    sys.exit(modes[sys.argv[1]](int(sys.argv[2])))
