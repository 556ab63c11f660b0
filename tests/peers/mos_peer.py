#!/usr/bin/python3
"""A MOS peer for loopback tests (standard library only).

    mos_peer.py --listen 0 [--encoding utf-16-be]
    mos_peer.py --connect 127.0.0.1:PORT [--encoding utf-8]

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
    quit               end the peer
"""
import argparse
import socket
import sys
import threading
import time


class Peer:
    def __init__(self, encoding):
        self.encoding = encoding
        self.lock = threading.Condition()
        self.received = bytearray()
        self.reading = True
        self.closed = False
        self.conn = None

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
        elif name == "quit":
            sys.exit(0)
        else:
            self.out("ERROR unknown command " + name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int)
    parser.add_argument("--connect")
    parser.add_argument("--encoding", default="utf-8")
    args = parser.parse_args()
    peer = Peer(args.encoding)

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
        peer.attach(socket.create_connection((host, int(port)), timeout=10))
        peer.conn.settimeout(None)

    for line in sys.stdin:
        line = line.rstrip("\n")
        if line:
            try:
                peer.command(line)
            except (OSError, AttributeError, ValueError) as e:
                peer.out("ERROR " + str(e))


if __name__ == "__main__":
    main()
