#!/usr/bin/python3
"""A raw HTTP/1.x peer for server tests: sends exact bytes, prints exactly
what came back.

    http_raw.py [--host H] [--timeout S] [--chunk N --delay MS]
                [--read-size N --read-delay MS] PORT < request-bytes

The request bytes come from standard input as they are. A line
"<<<WAIT TEXT>>>" in them sends what came before, waits until TEXT has been
received (for example "100 Continue"), then goes on with the rest.
--chunk/--delay send in pieces with pauses; --read-size/--read-delay read
slowly. Whatever the server sends goes to standard output unchanged.
Exit status: 0 when the server closed the connection, 3 when --timeout
passed with the connection still open, 2 for a refused connection.
"""

import argparse
import re
import socket
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--timeout", type=float, default=10.0)
    p.add_argument("--chunk", type=int, default=0)
    p.add_argument("--delay", type=float, default=0.0, help="ms between chunks")
    p.add_argument("--read-size", type=int, default=65536)
    p.add_argument("--read-delay", type=float, default=0.0, help="ms between reads")
    a = p.parse_args()

    data = sys.stdin.buffer.read()
    parts = re.split(rb"<<<WAIT (.*?)>>>\r?\n?", data)
    # parts: bytes, wait-text, bytes, wait-text, ...
    family = socket.AF_INET6 if ":" in a.host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(a.timeout)
    try:
        s.connect((a.host, a.port))
    except OSError as e:
        print("connect failed: %s" % e, file=sys.stderr)
        return 2
    received = bytearray()
    deadline = time.monotonic() + a.timeout
    out = sys.stdout.buffer

    def read_once():
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise socket.timeout()
        s.settimeout(remaining)
        piece = s.recv(a.read_size)
        if piece:
            received.extend(piece)
            out.write(piece)
            out.flush()
        return piece

    def send(chunk):
        if not a.chunk:
            s.sendall(chunk)
            return
        for i in range(0, len(chunk), a.chunk):
            s.sendall(chunk[i : i + a.chunk])
            if a.delay:
                time.sleep(a.delay / 1000.0)

    try:
        for i, part in enumerate(parts):
            if i % 2 == 0:
                if part:
                    try:
                        send(part)
                    except OSError:
                        break
            else:
                while part not in received:
                    if not read_once():
                        return 0
        while True:
            if a.read_delay:
                time.sleep(a.read_delay / 1000.0)
            if not read_once():
                return 0
    except socket.timeout:
        return 3
    except ConnectionResetError:
        return 0
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main())
