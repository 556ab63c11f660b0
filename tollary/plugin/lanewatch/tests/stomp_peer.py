"""The channel-state monitor's STOMP subscriber for the tests, on python3-stomp.

stomp_peer.py PORT COUNT [--quiet] [--marker=TEXT] SUB...  where SUB is ID=DESTINATION
or ID=DESTINATION|BASEURL. Subscribes in that order, waits for COUNT messages
(with --marker: COUNT messages whose body holds TEXT) and prints one line per
message, in arrival order (with --quiet, first: only "COUNT N"):

  MESSAGE sub=ID id=MESSAGE-ID dest=DESTINATION type=CONTENT-TYPE
    order=HEADER,NAMES xml=ok|bad|- feed=ENTRIES|- links=yes|no body=BODY

xml: `xmllint --noout` on an Atom body; feed: the number of entries
feedparser reads from a feed; links: whether the body names the base URL
"http://base.test". Newlines of the body are printed as \\n.
"""

import signal
import subprocess
import sys
import threading

import feedparser
import stomp

signal.alarm(40)  # never outlive a test that went wrong


class recorder(stomp.ConnectionListener):
    def __init__(self):
        self.changed = threading.Condition()
        self.messages = []

    def on_message(self, frame):
        with self.changed:
            self.messages.append(frame)
            self.changed.notify_all()

    def wait(self, test, timeout):
        with self.changed:
            return self.changed.wait_for(test, timeout=timeout)


def describe(frame):
    h = frame.headers
    body = frame.body if isinstance(frame.body, str) else frame.body.decode("utf-8")
    kind = h.get("content-type", "")
    xml = "-"
    feed = "-"
    if kind.startswith("application/atom+xml"):
        lint = subprocess.run(["xmllint", "--noout", "-"], input=body.encode("utf-8"), capture_output=True)
        xml = "ok" if lint.returncode == 0 else "bad"
        if kind.endswith("type=feed"):
            parsed = feedparser.parse(body)
            feed = "bozo" if parsed.bozo else str(len(parsed.entries))
    return "MESSAGE sub=%s id=%s dest=%s type=%s order=%s xml=%s feed=%s links=%s body=%s" % (
        h.get("subscription"), h.get("message-id"), h.get("destination"), kind, ",".join(h.keys()), xml, feed,
        "yes" if "http://base.test" in body else "no", body.replace("\n", "\\n"))


def main(port, count, subs):
    marker = None
    quiet = False
    if subs and subs[0] == "--quiet":
        quiet = True
        subs = subs[1:]
    if subs and subs[0].startswith("--marker="):
        marker = subs[0][len("--marker="):]
        subs = subs[1:]

    def counted():
        if marker is None:
            return len(got.messages)
        return sum(1 for m in got.messages if marker in (m.body if isinstance(m.body, str) else m.body.decode()))

    conn = stomp.Connection([("127.0.0.1", port)], heartbeats=(0, 0))
    got = recorder()
    conn.set_listener("", got)
    conn.connect(wait=True)
    for sub in subs:
        ident, _, rest = sub.partition("=")
        destination, _, base = rest.partition("|")
        headers = {"baseurl": base} if base else {}
        conn.subscribe(destination, id=ident, headers=headers)
    ok = got.wait(lambda: counted() >= count, 30)
    # Anything more that arrives shortly after is printed too.
    got.wait(lambda: counted() > count, 0.5)
    if quiet:
        print("COUNT %d" % counted(), flush=True)
    else:
        for m in got.messages:
            print(describe(m), flush=True)
    if not ok:
        print("timed out", flush=True)
    conn.disconnect()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]))
