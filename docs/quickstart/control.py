#!/usr/bin/python3
"""Sends each argument as one Pennork command to the control port and
prints every message until its answer, counted fields decoded:
    python3 control.py [--port N] "get /state 0" "set text /state hi"
"""
import socket
import sys

args, port = sys.argv[1:], 8594
if args[:1] == ["--port"]:
    args, port = args[2:], int(args[1])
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


for n, command in enumerate(["protocol pennork noevents"] + args, start=1):
    sock.sendall(b"%d %s\r\n" % (n, command.encode()))
    while True:
        m = message()
        if n > 1:
            print(" ".join(m))
        if m[0] == str(n) and m[1] != "begin":
            break
