"""A scripted STOMP server for client tests, on 127.0.0.1.

Prints "PORT <n>" once listening, then one line per event:
  CONNECT <login> <host>     a CONNECT or STOMP frame arrived
  SUBSCRIBE <id> <destination> [name=value ...]   (headers other than id and destination, sorted)
  UNSUBSCRIBE <id>
  DISCONNECT
  CLOSED                     a connection ended
Reads commands from standard input, one JSON object a line:
  {"send": {"command": "MESSAGE", "headers": {...}, "body": "..."}}
      to the newest connection; a MESSAGE without "subscription" gets the
      id of the newest subscription to its "destination" header
  {"raw": "text"}           the text's octets as they are, to the newest connection
  {"refuse": "text"}        answer the next CONNECT with ERROR (message: text) and close
  {"close": true}           close every connection
  {"mute": true}            leave the next CONNECT unanswered
  {"heart_beat": "sx,sy"}   the heart-beat header of later CONNECTED frames
A bare line end from a client (a heart-beat) prints BEAT.
Every command is answered with the line "DONE".
"""
import json
import socket
import sys
import threading

lock = threading.Lock()
connections = []  # newest last
refuse = []
settings = {"mute": 0, "heart_beat": None}


def emit(*words):
    with lock:
        print(*words, flush=True)


def escape(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace(":", "\\c").replace("\r", "\\r")


def unescape(text):
    out, i = [], 0
    table = {"n": "\n", "c": ":", "\\": "\\", "r": "\r"}
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in table:
            out.append(table[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def frame(command, headers, body=b""):
    if isinstance(body, str):
        body = body.encode()
    lines = [command] + ["%s:%s" % (escape(k), escape(v)) for k, v in headers.items()]
    lines.append("content-length:%d" % len(body))
    return ("\n".join(lines) + "\n\n").encode() + body + b"\0"


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.subscriptions = {}  # id -> destination, in order
        self.send_lock = threading.Lock()

    def send(self, data):
        with self.send_lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def frames(self):
        buf = b""
        while True:
            while buf.startswith(b"\n") or buf.startswith(b"\r\n"):
                buf = buf[1:] if buf.startswith(b"\n") else buf[2:]
                emit("BEAT")
            end = buf.find(b"\n\n")
            if end >= 0:
                head = buf[:end].decode().split("\n")
                headers = {}
                for line in head[1:]:
                    k, _, v = line.partition(":")
                    headers.setdefault(unescape(k), v if head[0] == "CONNECT" else unescape(v))
                nul = buf.find(b"\0", end + 2)
                if nul >= 0:
                    body = buf[end + 2:nul]
                    buf = buf[nul + 1:]
                    yield head[0], headers, body
                    continue
            data = self.sock.recv(65536)
            if not data:
                return
            buf += data

    def serve(self):
        try:
            for command, headers, _ in self.frames():
                if command in ("CONNECT", "STOMP"):
                    emit("CONNECT", headers.get("login", "-"), headers.get("host", "-"))
                    with lock:
                        message = refuse.pop(0) if refuse else None
                    if message is not None:
                        self.send(frame("ERROR", {"message": message}, "refused"))
                        self.close()
                        break
                    with lock:
                        mute = settings["mute"] > 0
                        if mute:
                            settings["mute"] -= 1
                        beat = settings["heart_beat"]
                    if mute:
                        continue
                    connected = {"version": "1.2"}
                    if beat:
                        connected["heart-beat"] = beat
                    self.send(frame("CONNECTED", connected))
                elif command == "SUBSCRIBE":
                    sid, dest = headers.get("id", ""), headers.get("destination", "")
                    self.subscriptions[sid] = dest
                    rest = sorted("%s=%s" % (k, v) for k, v in headers.items() if k not in ("id", "destination"))
                    emit("SUBSCRIBE", sid, dest, *rest)
                elif command == "UNSUBSCRIBE":
                    self.subscriptions.pop(headers.get("id", ""), None)
                    emit("UNSUBSCRIBE", headers.get("id", ""))
                elif command == "DISCONNECT":
                    emit("DISCONNECT")
        except OSError:
            pass
        finally:
            with lock:
                if self in connections:
                    connections.remove(self)
            self.sock.close()
            emit("CLOSED")


def accept(server):
    while True:
        sock, _ = server.accept()
        c = Connection(sock)
        with lock:
            connections.append(c)
        threading.Thread(target=c.serve, daemon=True).start()


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    emit("PORT", server.getsockname()[1])
    threading.Thread(target=accept, args=(server,), daemon=True).start()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        if "send" in cmd:
            f = cmd["send"]
            headers = dict(f.get("headers", {}))
            with lock:
                c = connections[-1] if connections else None
            if c is not None:
                if f["command"] == "MESSAGE" and "subscription" not in headers:
                    ids = [i for i, d in c.subscriptions.items() if d == headers.get("destination", "")]
                    headers["subscription"] = ids[-1] if ids else ""
                headers.setdefault("message-id", "m")
                c.send(frame(f["command"], headers, f.get("body", "")))
        elif "raw" in cmd:
            with lock:
                c = connections[-1] if connections else None
            if c is not None:
                c.send(cmd["raw"].encode())
        elif "refuse" in cmd:
            with lock:
                refuse.append(cmd["refuse"])
        elif "mute" in cmd:
            with lock:
                settings["mute"] += 1
        elif "heart_beat" in cmd:
            with lock:
                settings["heart_beat"] = cmd["heart_beat"]
        elif "close" in cmd:
            with lock:
                current = list(connections)
            for c in current:
                c.close()
        emit("DONE")


if __name__ == "__main__":
    sys.exit(main())
