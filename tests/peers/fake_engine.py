#!/usr/bin/python3
"""A render engine stand-in for tests (standard library only).

Listens on 127.0.0.1 (an ephemeral port unless --port) and prints the port
as the first line of standard output. Requests are "ID COMMAND" ended by a
NUL byte; each is logged and answered by the first rule that matches.

  --rules FILE     JSON list of rules (below); read again whenever the file
                   changes, so a test can switch behaviour while running
  --log FILE       request log: one JSON line per request
                   {"conn": N, "id": "ID", "command": "TEXT"}
  --default TEXT   answer when no rule matches (default "OK")
  --udp HOST:PORT  where "udp" rules send their datagrams; without it they
                   go to the feedback clients registered by
                   "FEEDBACK*CLIENT ADD ADDRESS PORT" (until "... REMOVE")
  --spool DIR      every file put into DIR (renamed in, taken in name order)
                   is sent as one datagram like a "udp" rule's, then deleted
  --bind ADDRESS   listen there instead of 127.0.0.1 ("::1" for IPv6)

A rule: {"exact": TEXT} or {"regex": PATTERN} (full match), and
  "answer": TEXT        the answer ("$1".. name regex groups)
  "delay": SECONDS      wait before answering (the connection goes on)
  "delayed": true       "ANSWER DELAYED" at once, the answer after "delay"
  "action": "silence"   never answer
            "close"     close this connection without answering
            "exit"      stop the whole process without answering
            "raw"       write "raw" (a text; "\\u0000" is NUL) instead of
                        an answer
  "udp": TEXT           also send TEXT as one datagram to --udp

Chunked control values (PREFIX "CHUNK " ID " " K "/" N " " PIECE, K from 1
to N, in order on one connection) are joined: pieces before the last are
answered "OK"; with the last one the joined command PREFIX + VALUE is
logged as {"conn": N, "id": "ID", "assembled": "TEXT"} and answered by the
rules as if it had come whole. A piece out of order is answered
"ERROR chunk out of order" and drops what was gathered.
"""

import argparse
import json
import os
import re
import socket
import sys
import threading
import time

from scripted_peer import Script


def find_rule(rules, command):
    for rule in rules:
        if "exact" in rule and rule["exact"] == command:
            return rule, None
        if "regex" in rule:
            m = re.fullmatch(rule["regex"], command, re.DOTALL)
            if m:
                return rule, m
    return None, None


CHUNK = re.compile(r"(.*?)CHUNK (\S+) ([0-9]+)/([0-9]+) (.*)", re.DOTALL)


class Engine:
    def __init__(self, args):
        self.args = args
        self.rules = Script(args.rules, empty=list)
        self.log_lock = threading.Lock()
        self.log = open(args.log, "a", encoding="utf-8") if args.log else None
        self.udp = None
        if args.udp:
            host, port = args.udp.rsplit(":", 1)
            self.udp = (host, int(port))
        self.count = 0
        self.clients = []
        self.clients_lock = threading.Lock()

    def targets(self):
        if self.udp:
            return [self.udp]
        with self.clients_lock:
            return list(self.clients)

    def datagram(self, text):
        for host, port in self.targets():
            family = socket.AF_INET6 if ":" in host else socket.AF_INET
            u = socket.socket(family, socket.SOCK_DGRAM)
            try:
                u.sendto(text.encode("latin-1"), (host, port))
            except OSError:
                pass
            u.close()

    def feedback_client(self, command):
        m = re.fullmatch(r"FEEDBACK\*CLIENT (ADD|REMOVE) (\S*) ([0-9]+)", command)
        if not m:
            return
        client = (m.group(2), int(m.group(3)))
        with self.clients_lock:
            if m.group(1) == "ADD" and client not in self.clients:
                self.clients.append(client)
            if m.group(1) == "REMOVE" and client in self.clients:
                self.clients.remove(client)

    def watch_spool(self, folder):
        while True:
            try:
                names = sorted(n for n in os.listdir(folder) if not n.startswith("."))
            except OSError:
                names = []
            for name in names:
                path = os.path.join(folder, name)
                try:
                    with open(path, encoding="latin-1") as f:
                        text = f.read()
                    os.remove(path)
                except OSError:
                    continue
                self.datagram(text)
            time.sleep(0.01)

    def record(self, conn, rid, command):
        if not self.log:
            return
        with self.log_lock:
            self.log.write(json.dumps({"conn": conn, "id": rid, "command": command}) + "\n")
            self.log.flush()

    def serve(self, sock, conn):
        write_lock = threading.Lock()

        def send(data):
            with write_lock:
                try:
                    sock.sendall(data)
                except OSError:
                    pass

        buffer = b""
        chunks = {}  # (prefix, chunk id) -> pieces so far, this connection
        while True:
            try:
                chunk = sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                request, buffer = buffer.split(b"\0", 1)
                text = request.decode("latin-1")
                rid, _, command = text.partition(" ")
                self.record(conn, rid, command)
                self.feedback_client(command)
                command = self.join_chunks(chunks, conn, rid, command, send)
                if command is None:
                    continue
                if not self.handle(sock, send, rid, command):
                    sock.close()
                    return
        sock.close()

    def join_chunks(self, chunks, conn, rid, command, send):
        """The command to answer by the rules, or None when answered here."""
        m = CHUNK.fullmatch(command)
        if not m:
            return command
        prefix, cid, k, n, piece = m.group(1), m.group(2), int(m.group(3)), int(m.group(4)), m.group(5)
        key = (prefix, cid)
        pieces = chunks.get(key, [])
        if k != len(pieces) + 1 or k > n:
            chunks.pop(key, None)
            send(f"{rid} ERROR chunk out of order\0".encode("latin-1"))
            return None
        pieces.append(piece)
        if k < n:
            chunks[key] = pieces
            send(f"{rid} OK\0".encode("latin-1"))
            return None
        chunks.pop(key, None)
        whole = prefix + "".join(pieces)
        if self.log:
            with self.log_lock:
                self.log.write(json.dumps({"conn": conn, "id": rid, "assembled": whole}) + "\n")
                self.log.flush()
        return whole

    def handle(self, sock, send, rid, command):
        rule, match = find_rule(self.rules.current(), command)
        if rule is None:
            send(f"{rid} {self.args.default}\0".encode("latin-1"))
            return True
        if "udp" in rule:
            self.datagram(rule["udp"])
        action = rule.get("action")
        if action == "silence":
            return True
        if action == "close":
            return False
        if action == "exit":
            sys.stdout.flush()
            os._exit(0)
        if action == "raw":
            send(rule.get("raw", "").encode("latin-1"))
            return True
        answer = rule.get("answer", self.args.default)
        if match:
            for i, group in enumerate(match.groups(), 1):
                answer = answer.replace(f"${i}", group or "")
        delay = float(rule.get("delay", 0))
        if rule.get("delayed"):
            send(f"{rid} ANSWER DELAYED\0".encode("latin-1"))
        if delay > 0:
            def later():
                time.sleep(delay)
                send(f"{rid} {answer}\0".encode("latin-1"))
            threading.Thread(target=later, daemon=True).start()
        else:
            send(f"{rid} {answer}\0".encode("latin-1"))
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--rules")
    parser.add_argument("--log")
    parser.add_argument("--default", default="OK")
    parser.add_argument("--udp")
    parser.add_argument("--spool")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--lifetime", type=float, default=300, help="exit after this many seconds")
    args = parser.parse_args()
    engine = Engine(args)
    family = socket.AF_INET6 if ":" in args.bind else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.bind, args.port))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    if args.spool:
        os.makedirs(args.spool, exist_ok=True)
        threading.Thread(target=engine.watch_spool, args=(args.spool,), daemon=True).start()
    while True:
        sock, _ = listener.accept()
        engine.count += 1
        threading.Thread(target=engine.serve, args=(sock, engine.count), daemon=True).start()


if __name__ == "__main__":
    main()
