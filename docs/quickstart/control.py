#!/usr/bin/python3
"""Sends each argument as one Pennork command to the control port and
prints every message until its answer, counted fields decoded:
    control.py [--port N] [--until TEXT] "get /state 0" "set text /state hi"
With --until, sends the commands again (every tenth of a second, for up
to ten seconds) until the last answer holds TEXT, and prints that round:
for what the server does after it answered (a device's report, a reply).
"""
import socket
import sys
import time

args, port, until = sys.argv[1:], 8594, None
while args[:1] in (["--port"], ["--until"]):
    if args[0] == "--port":
        port = int(args[1])
    else:
        until = args[1]
    args = args[2:]
sock = socket.create_connection(("127.0.0.1", port))
data = b""


def message():
    """The next message as a list of fields, read as far as needed."""
    global data
    fields, field, i = [], b"", 0
    while True:
        if i >= len(data):
            data += sock.recv(65536) or sys.exit("connection closed")
            continue
        if data[i:i + 1] == b"{" and b"}" in data[i:]:
            end = data.index(b"}", i)
            n = int(data[i + 1:end])
            if end + 1 + n > len(data):
                data += sock.recv(65536) or sys.exit("connection closed")
                continue
            field, i = field + data[end + 1:end + 1 + n], end + 1 + n
        elif data[i:i + 1] in (b" ", b"\n"):
            fields.append(field.rstrip(b"\r").decode())
            field, i = b"", i + 1
            if data[i - 1:i] == b"\n":
                data = data[i:]
                return fields
        else:
            field, i = field + data[i:i + 1], i + 1


def run(commands, first):
    """Sends the commands, numbered from `first`; their messages' lines."""
    lines = []
    for n, command in enumerate(commands, start=first):
        sock.sendall(b"%d %s\r\n" % (n, command.encode()))
        while True:
            m = message()
            lines.append(" ".join(m))
            if m[0] == str(n) and m[1] != "begin":
                break
    return lines


run(["protocol pennork noevents"], 1)
lines, deadline = run(args, 2), time.monotonic() + 10
while until is not None and lines and until not in lines[-1] and time.monotonic() < deadline:
    time.sleep(0.1)
    lines = run(args, 2)
for line in lines:
    print(line)
