#!/usr/bin/python3
"""A scripted MVCP video server for tests (standard library only).

Listens on 127.0.0.1 (an ephemeral port unless --port) and prints the port
as the first line of standard output. Each connection gets the greeting,
then every line it sends (up to LF) is logged and answered by the first
rule whose pattern matches the line without its line end.

  --script FILE    JSON object (below); read again whenever the file
                   changes, so a test can switch behaviour while running
  --log FILE       one JSON line per event:
                   {"conn": N, "line": "RAW"}   a line as received, with
                                                its CR LF or LF
                   {"conn": N, "event": "open" | "close"}
  --lifetime S     exit after S seconds (default 120)

The script:
  "greeting": TEXT     sent when a connection opens (default
                       "100 VTR Ready\\r\\n"); "" sends nothing
  "greeting_delay": S  wait S seconds before the greeting; a line that
                       arrives meanwhile is logged as {"event": "early"}
  "close_at_once": true  close every new connection before the greeting
  "default": TEXT      answer when no rule matches (default "200 OK\\r\\n")
  "rules": [ {"match": REGEX (full match),
              "reply": TEXT   sent as it is ("\\r\\n" line ends written out;
                              "$1".. name regex groups, "$c" how
                              often this rule matched so far, 1 first),
              "then": TEXT    sent after the reply (monitor events, stray
                              lines),
              "then_delay": S  wait S seconds before "then",
              "close_after": true  close once reply and "then" are sent,
              "flood": TEXT, "times": N   after the reply, TEXT + CR LF
                              N times (large replies),
              "chunks": true  send the reply one byte at a time,
              "delay": S      wait before answering,
              "first": N      the rule answers its first N matches
                              only (counted over all connections);
                              later lines go on to the next rules,
              "action": "silence" (no answer) | "close" (close, no answer)
             } ]
"""

import argparse
import re
import select
import socket
import sys
import threading
import time

from scripted_peer import Log, Script


MATCHES = {}
MATCHES_LOCK = threading.Lock()


def expand(text, match, count=0):
    def group(m):
        if m.group(1) == "c":
            return str(count)
        i = int(m.group(1))
        return match.group(i) if i <= len(match.groups()) and match.group(i) is not None else ""
    return re.sub(r"\$(\d|c)", group, text)


def serve(conn, number, script, log):
    log.write({"conn": number, "event": "open"})
    data = script.current()
    try:
        if data.get("close_at_once"):
            return
        greeting = data.get("greeting", "100 VTR Ready\r\n")
        if data.get("greeting_delay"):
            ready, _, _ = select.select([conn], [], [], float(data["greeting_delay"]))
            if ready:
                log.write({"conn": number, "event": "early"})
        if greeting:
            conn.sendall(greeting.encode("latin-1"))
        log.write({"conn": number, "event": "greeted"})
        pending = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                raw += b"\n"
                text = raw.decode("latin-1")
                log.write({"conn": number, "line": text})
                line = text.rstrip("\n").rstrip("\r")
                if not answer(conn, line, script.current()):
                    return
    except OSError:
        pass
    finally:
        log.write({"conn": number, "event": "close"})
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()


def answer(conn, line, data):
    for index, rule in enumerate(data.get("rules", [])):
        m = re.fullmatch(rule["match"], line)
        if not m:
            continue
        with MATCHES_LOCK:
            count = MATCHES.get(index, 0) + 1
            used_up = "first" in rule and count > int(rule["first"])
            if not used_up:
                MATCHES[index] = count
        if used_up:
            continue
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        action = rule.get("action")
        if action == "close":
            return False
        if action == "silence":
            return True
        reply = expand(rule.get("reply", ""), m, count).encode("latin-1")
        if rule.get("chunks"):
            for i in range(len(reply)):
                conn.sendall(reply[i:i + 1])
                time.sleep(0.002)
        elif reply:
            conn.sendall(reply)
        if rule.get("flood"):
            line = (rule["flood"] + "\r\n").encode("latin-1")
            for _ in range(int(rule.get("times", 1))):
                conn.sendall(line)
        then = expand(rule.get("then", ""), m, count)
        if then and rule.get("then_delay"):
            time.sleep(float(rule["then_delay"]))
        if then:
            conn.sendall(then.encode("latin-1"))
        return not rule.get("close_after")
    conn.sendall(data.get("default", "200 OK\r\n").encode("latin-1"))
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--script", required=True)
    p.add_argument("--log", default="")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--lifetime", type=float, default=120)
    a = p.parse_args()
    script = Script(a.script)
    log = Log(a.log)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(8)
    print(srv.getsockname()[1], flush=True)
    deadline = time.monotonic() + a.lifetime
    srv.settimeout(0.2)
    number = 0
    while time.monotonic() < deadline:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        number += 1
        threading.Thread(target=serve, args=(conn, number, script, log), daemon=True).start()
    sys.exit(0)


if __name__ == "__main__":
    main()
