#!/usr/bin/python3
"""A scripted scrollwire ticker service for tests (standard library only).

Listens on 127.0.0.1 (an ephemeral port unless --port) and prints the port
as the first line of standard output. Lines are fields separated by blanks
and ended by CR LF (a lone LF is accepted); a field is bare, or counted:
"{N}" and exactly N bytes, and counted chunks that follow each other form
one field.

  --script FILE    JSON object (below), read again whenever it changes
  --log FILE       one JSON line per event:
                   {"conn": N, "event": "open" | "close" | "bad framing"}
                   {"conn": N, "raw": HEX, "fields": [TEXT, ...]}
                                   a line as received, its bytes in hex
                                   (line end included), its fields decoded
                                   (latin-1)
                   {"conn": N, "sent": HEX}  what the fake wrote
  --spool DIR      files a test drops there are handled in name order and
                   removed (names starting with "." are skipped: write one,
                   then rename it): NAME.close closes every connection;
                   any other file's bytes go to every connection as they are
  --lifetime S     exit after S seconds (default 120)

The script:
  "accept": false        take connections but never read or answer them
  "on_open": [LINE...]   sent when a connection opens
  "rules": [ {"command": WORD   the command word (field 3), or "*" plus the
                                word of a line with the id "*" ("*AddTicker",
                                "*protocol")
              "reply": [LINE...]   sent in order
              "close": true        close after the reply } ]
A LINE is a list of fields, each encoded bare or counted as needed, or a
string sent as it is. In fields "$id" is field 0 of the line answered,
"$ticker" field 2, "$group" the name in the last field's <group name="...">,
"$N" field N.
"""

import argparse
import os
import re
import socket
import sys
import threading
import time

from scripted_peer import Log, Script


class BadFraming(Exception):
    pass


def split_line(data):
    """(fields, bytes used) of the first complete line of `data`, or None
    when the line is not complete yet."""
    fields = []
    field = None
    p = 0
    while p < len(data):
        c = data[p]
        if c == 0x7B:  # {
            close = data.find(b"}", p)
            if close < 0:
                return None
            digits = data[p + 1:close]
            if not digits.isdigit():
                raise BadFraming(digits)
            n = int(digits)
            if close + 1 + n > len(data):
                return None
            field = (field or b"") + data[close + 1:close + 1 + n]
            p = close + 1 + n
        elif c == 0x20:
            fields.append(field or b"")
            field = None
            p += 1
        elif c == 0x0A or (c == 0x0D and data[p + 1:p + 2] == b"\n"):
            if field is not None or fields:
                fields.append(field or b"")
            return fields, p + (1 if c == 0x0A else 2)
        elif c == 0x0D and p + 1 >= len(data):
            return None
        else:
            field = (field or b"") + bytes([c])
            p += 1
    return None


def encode(field):
    raw = field.encode("latin-1") if isinstance(field, str) else field
    if raw and all(0x21 <= b <= 0x7E and b not in (0x7B, 0x7D) for b in raw):
        return raw
    return b"{%d}" % len(raw) + raw


def expand(template, fields):
    text = [f.decode("latin-1") for f in fields]

    def value(name):
        if name == "id":
            return text[0] if text else ""
        if name == "ticker":
            return text[2] if len(text) > 2 else ""
        if name == "group":
            m = re.search(r'<group name="([^"]*)"', text[-1]) if text else None
            return m.group(1) if m else ""
        i = int(name)
        return text[i] if i < len(text) else ""

    return re.sub(r"\$(id|ticker|group|\d+)", lambda m: value(m.group(1)), template)


def render(line, fields):
    if isinstance(line, str):
        return line.encode("latin-1")
    return b" ".join(encode(expand(f, fields)) for f in line) + b"\r\n"


class Server:
    def __init__(self, args):
        self.script = Script(args.script)
        self.log = Log(args.log)
        self.spool = args.spool
        self.conns = {}
        self.lock = threading.Lock()
        self.counter = 0

    def send(self, number, conn, data):
        if not data:
            return
        self.log.write({"conn": number, "sent": data.hex()})
        conn.sendall(data)

    def close_all(self):
        with self.lock:
            conns = list(self.conns.items())
        for number, conn in conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def serve(self, conn, number):
        self.log.write({"conn": number, "event": "open"})
        with self.lock:
            self.conns[number] = conn
        try:
            data = self.script.current()
            if data.get("accept") is False:
                while conn.recv(65536):
                    pass
                return
            for line in data.get("on_open", []):
                self.send(number, conn, render(line, []))
            pending = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                pending += chunk
                while True:
                    try:
                        cut = split_line(pending)
                    except BadFraming:
                        self.log.write({"conn": number, "event": "bad framing"})
                        return
                    if cut is None:
                        break
                    fields, used = cut
                    raw, pending = pending[:used], pending[used:]
                    self.log.write({"conn": number, "raw": raw.hex(),
                                    "fields": [f.decode("latin-1") for f in fields]})
                    if not self.answer(number, conn, fields):
                        return
        except OSError:
            pass
        finally:
            with self.lock:
                self.conns.pop(number, None)
            self.log.write({"conn": number, "event": "close"})
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def answer(self, number, conn, fields):
        text = [f.decode("latin-1") for f in fields]
        if not text:
            return True
        word = "*" + (text[1] if len(text) > 1 else "") if text[0] == "*" else (text[3] if len(text) > 3 else "")
        for rule in self.script.current().get("rules", []):
            if rule.get("command") != word:
                continue
            for line in rule.get("reply", []):
                self.send(number, conn, render(line, fields))
            return not rule.get("close")
        return True

    def watch_spool(self):
        while self.spool:
            try:
                names = sorted(n for n in os.listdir(self.spool) if not n.startswith("."))
            except OSError:
                names = []
            for name in names:
                path = os.path.join(self.spool, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                    os.remove(path)
                except OSError:
                    continue
                if name.endswith(".close"):
                    self.close_all()
                    continue
                with self.lock:
                    conns = list(self.conns.items())
                for number, conn in conns:
                    try:
                        self.send(number, conn, data)
                    except OSError:
                        pass
            time.sleep(0.02)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--script")
    parser.add_argument("--log")
    parser.add_argument("--spool")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    if args.spool:
        os.makedirs(args.spool, exist_ok=True)
    server = Server(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    threading.Thread(target=server.watch_spool, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    while True:
        conn, _ = listener.accept()
        server.counter += 1
        threading.Thread(target=server.serve, args=(conn, server.counter), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
