#!/usr/bin/python3
"""A serial GPI box on a tty, driven by its test over standard input.

    gpi_box.py --serial PATH [--box src8|src8iii] [--status TEXT]

Commands, one a line; each answers one line on standard output:
    send HEX      writes the bytes                       -> ok
    received      everything received so far, as hex    -> HEX (maybe empty)
    status TEXT   the SRC-8 III status line to answer    -> ok
    quit          closes the port and ends              -> bye
An SRC-8 III box (--box src8iii with a status) answers each status request
"*0SPA\\r" with a version banner and its status line, CR LF ended.
"""
import argparse
import sys
import threading

import serial


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serial", required=True)
    parser.add_argument("--box", default="src8", choices=["src8", "src8iii"])
    parser.add_argument("--status", default="")
    args = parser.parse_args()

    port = serial.Serial(args.serial, 9600, timeout=0.05)
    lock = threading.Lock()
    received = bytearray()
    state = {"status": args.status, "scanned": 0, "running": True}

    def reader():
        while state["running"]:
            try:
                data = port.read(256)
            except Exception:
                return
            if not data:
                continue
            with lock:
                received.extend(data)
                if args.box == "src8iii" and state["status"]:
                    at = received.find(b"*0SPA\r", state["scanned"])
                    if at >= 0:
                        state["scanned"] = at + 6
                        port.write(b"SRC-8 VER 3.1\r\n" + state["status"].encode("latin-1") + b"\r\n")
                        port.flush()

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    print("ready", flush=True)
    for line in sys.stdin:
        command, _, rest = line.rstrip("\n").partition(" ")
        if command == "send":
            port.write(bytes.fromhex(rest))
            port.flush()
            print("ok", flush=True)
        elif command == "received":
            with lock:
                print(received.hex(), flush=True)
        elif command == "status":
            with lock:
                state["status"] = rest
            print("ok", flush=True)
        elif command == "quit":
            break
        else:
            print("unknown command", flush=True)
    state["running"] = False
    thread.join()
    port.close()
    print("bye", flush=True)


if __name__ == "__main__":
    main()
