#!/usr/bin/python3
"""A MOS peer for loopback tests (standard library only).

    mos_peer.py --listen 0 [--encoding utf-16-be]
    mos_peer.py --connect 127.0.0.1:PORT [--encoding utf-8] [--source 127.0.0.2]
                [--engine [--ack-status TEXT]]

With --engine the peer stands for an engine ("QOR-client"): every complete
MOS message received whose type is a running-order change (roCreate,
roReplace, roDelete, the story and item changes, roElementAction,
roReadyToAir) is answered with a roAck naming its roID, with roStatus
TEXT ("OK" unless given), the same mosID and ncsID, and its messageID
when it has one.

Listening, it prints "PORT <n>" first. Each accepted or made connection
prints "CONNECTED". Received bytes are recorded. Commands, one a line on
standard input, each answered by one line on standard output:

    send TEXT          encode TEXT (\\n stands for a line feed) and send it -> OK
    raw HEX            send the bytes given in hex -> OK
    expect N SECONDS   wait until N bytes are recorded -> GOT <hex of all>
                       (or TIMEOUT <hex of all>)
    text               -> TEXT <recorded bytes decoded, escaped as by send>
    clear              forget what was recorded -> OK
    stopreading        stop reading the socket (the sender's writes back up) -> OK
    close              close the connection -> OK (then CLOSED)
    wait_closed SECONDS  wait until the other side closed -> CLOSED or OPEN
    acked              -> ACKED <type>:<roID> ... (the answered messages, in order)
    quit               end the peer
"""
import argparse
import re
import socket
import sys
import threading
import time


ACKED_TYPES = {
    "roCreate", "roReplace", "roDelete", "roMetadataReplace", "roStoryAppend", "roStoryInsert",
    "roStoryReplace", "roStoryMove", "roStorySwap", "roStoryDelete", "roStoryMoveMultiple",
    "roItemInsert", "roItemReplace", "roItemMoveMultiple", "roItemDelete", "roElementAction",
    "roReadyToAir", "roStorySend",
}
ENVELOPE = re.compile(r"<(mosID|ncsID|messageID|mosMsgNum)>(.*?)</\1>", re.S)


def field(text, name):
    m = re.search(r"<%s>(.*?)</%s>" % (name, name), text, re.S)
    return m.group(1) if m else ""


class Peer:
    def __init__(self, encoding, engine=False, ack_status="OK"):
        self.encoding = encoding
        self.lock = threading.Condition()
        self.received = bytearray()
        self.reading = True
        self.closed = False
        self.conn = None
        self.engine = engine
        self.ack_status = ack_status
        self.scanned = 0  # characters of the decoded text already answered
        self.acked = []

    def answer_new_messages(self):
        """Engine mode: roAck for each complete running-order change not yet seen."""
        size = len(self.received)
        if self.encoding.lower().startswith("utf-16"):
            size -= size % 2
        text = bytes(self.received[:size]).decode(self.encoding, errors="replace")
        while True:
            start = text.find("<mos>", self.scanned)
            end = text.find("</mos>", start + 5) if start >= 0 else -1
            if start < 0 or end < 0:
                return
            self.scanned = end + 6
            message = text[start + 5:end]
            body = ENVELOPE.sub("", message)
            kind = re.search(r"<([A-Za-z][\w.-]*)", body)
            if not kind or kind.group(1) not in ACKED_TYPES:
                continue
            ro_id = field(body, "roID")
            message_id = field(message, "messageID")
            answer = "<mos><mosID>%s</mosID><ncsID>%s</ncsID>" % (field(message, "mosID"), field(message, "ncsID"))
            if message_id:
                answer += "<messageID>%s</messageID>" % message_id
            answer += "<roAck><roID>%s</roID><roStatus>%s</roStatus></roAck></mos>" % (ro_id, self.ack_status)
            self.conn.sendall(answer.encode(self.encoding))
            self.acked.append("%s:%s" % (kind.group(1), ro_id))

    def out(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def attach(self, conn):
        with self.lock:
            self.conn = conn
            self.closed = False
        self.out("CONNECTED")
        threading.Thread(target=self.reader, args=(conn,), daemon=True).start()

    def reader(self, conn):
        while True:
            with self.lock:
                while not self.reading and not self.closed:
                    self.lock.wait()
                if self.closed:
                    return
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.closed = True
                    self.lock.notify_all()
                    return
                self.received += data
                if self.engine:
                    self.answer_new_messages()
                self.lock.notify_all()

    def command(self, line):
        name, _, rest = line.partition(" ")
        if name == "send":
            text = rest.replace("\\n", "\n")
            self.conn.sendall(text.encode(self.encoding))
            self.out("OK")
        elif name == "raw":
            self.conn.sendall(bytes.fromhex(rest))
            self.out("OK")
        elif name == "expect":
            count, seconds = rest.split()
            deadline = time.monotonic() + float(seconds)
            with self.lock:
                while len(self.received) < int(count) and time.monotonic() < deadline:
                    self.lock.wait(0.05)
                got = len(self.received) >= int(count)
                self.out(("GOT " if got else "TIMEOUT ") + self.received.hex())
        elif name == "text":
            with self.lock:
                text = self.received.decode(self.encoding, errors="replace")
            self.out("TEXT " + text.replace("\n", "\\n"))
        elif name == "clear":
            with self.lock:
                self.received.clear()
                self.scanned = 0
            self.out("OK")
        elif name == "stopreading":
            with self.lock:
                self.reading = False
            self.out("OK")
        elif name == "close":
            with self.lock:
                self.closed = True
                self.lock.notify_all()
            try:
                self.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.conn.close()
            self.out("OK")
        elif name == "wait_closed":
            deadline = time.monotonic() + float(rest)
            with self.lock:
                while not self.closed and time.monotonic() < deadline:
                    self.lock.wait(0.05)
                self.out("CLOSED" if self.closed else "OPEN")
        elif name == "acked":
            with self.lock:
                self.out(" ".join(["ACKED"] + self.acked))
        elif name == "quit":
            sys.exit(0)
        else:
            self.out("ERROR unknown command " + name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int)
    parser.add_argument("--connect")
    parser.add_argument("--encoding", default="utf-8")
    parser.add_argument("--source", help="local address of an outgoing connection")
    parser.add_argument("--engine", action="store_true")
    parser.add_argument("--ack-status", default="OK")
    args = parser.parse_args()
    peer = Peer(args.encoding, args.engine, args.ack_status)

    if args.listen is not None:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", args.listen))
        server.listen(8)
        peer.out("PORT %d" % server.getsockname()[1])

        def acceptor():
            while True:
                conn, _ = server.accept()
                peer.attach(conn)

        threading.Thread(target=acceptor, daemon=True).start()
    else:
        host, _, port = args.connect.rpartition(":")
        source = (args.source, 0) if args.source else None
        conn = socket.create_connection((host, int(port)), timeout=10, source_address=source)
        # Blocking before the reader starts: settimeout(None) drops the time-out
        # before it makes the socket blocking, so a recv on another thread in
        # between raised BlockingIOError, and the reader ended as if closed.
        conn.settimeout(None)
        peer.attach(conn)

    for line in sys.stdin:
        line = line.rstrip("\n")
        if line:
            try:
                peer.command(line)
            except (OSError, AttributeError, ValueError) as e:
                peer.out("ERROR " + str(e))


if __name__ == "__main__":
    main()
