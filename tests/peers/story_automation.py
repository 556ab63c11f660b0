#!/usr/bin/python3
"""The automation side of a story line, for tests.

Opens a serial device (python3-serial), writes the pieces its steps give,
with the gaps they ask for, and logs one line per event on standard output:

  sent N AT      N bytes written, AT seconds after the first write
  error TEXT     a failure (exit status 1)

Steps:
  frame=TEXT     STX, TEXT as ISO-8859-1, ETX: one message body
  raw=TEXT       TEXT as ISO-8859-1, unframed
  file=PATH      the bytes of the file, as they are
  sleep=SECONDS  wait before the next piece

Each frame, raw and file step is one write, flushed to the device before
the next step. TEXT takes the escapes \\r, \\n, \\t, \\\\ and \\xNN (one byte);
any other character must be in ISO-8859-1.
"""

import argparse
import sys
import time


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "r":
                out += b"\r"
            elif n == "n":
                out += b"\n"
            elif n == "t":
                out += b"\t"
            elif n == "\\":
                out += b"\\"
            elif n == "x" and i + 3 < len(text):
                out.append(int(text[i + 2:i + 4], 16))
                i += 2
            else:
                raise ValueError("unknown escape \\" + n)
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serial", required=True, help="the device")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("steps", nargs="*")
    args = parser.parse_args()
    try:
        import serial  # python3-serial

        port = serial.Serial(args.serial, baudrate=args.baud, timeout=0)
    except Exception as e:  # noqa: BLE001 - the test reads the reason
        print("error " + str(e), flush=True)
        return 1
    first = None
    try:
        for step in args.steps:
            kind, _, value = step.partition("=")
            if kind == "sleep":
                time.sleep(float(value))
                continue
            if kind == "frame":
                data = b"\x02" + unescape(value) + b"\x03"
            elif kind == "raw":
                data = unescape(value)
            elif kind == "file":
                with open(value, "rb") as f:
                    data = f.read()
            else:
                raise ValueError("unknown step " + step)
            port.write(data)
            port.flush()
            now = time.monotonic()
            if first is None:
                first = now
            print("sent %d %.6f" % (len(data), now - first), flush=True)
    except Exception as e:  # noqa: BLE001
        print("error " + str(e), flush=True)
        return 1
    finally:
        port.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
