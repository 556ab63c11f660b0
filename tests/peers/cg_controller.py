#!/usr/bin/python3
r"""A character-generator controller on a serial line (Intelligent
Interface), for tests.

Opens the serial device (python3-serial; 8N1, no flow control of its own),
runs a script of steps given as arguments and logs one line per event on
standard output:

  sent HEX        bytes written
  recv HEX        bytes read (one line per read)
  got TEXT        expect=TEXT matched (TEXT as below)
  error TEXT      a failure (the script stops; exit status 1)

Steps:
  line=TEXT       a message line: TEXT and CR LF
  keys=HEX        a keyboard block: 0x01, the bytes, 0x02
  send=HEX        raw bytes, as they are
  burst=N:TEXT    N message lines in one write; "{i}" in TEXT counts 1..N
  recv=N          read until N more bytes arrived (at most --timeout seconds)
  expect=TEXT     read until exactly the bytes of TEXT arrived; more or
                  other bytes are an error
  drain=SECONDS   read whatever arrives within SECONDS
  sleep=SECONDS   wait

TEXT is Latin-1 text in which "%HH" stands for the byte HH and "%%" for
"%" (backslashes are the protocol's own and stay as they are):
line=M\news\%05\\ sends M, a backslash, "news", a backslash, 0x05, two
backslashes, CR and LF. HEX is bytes as hexadecimal digits, blanks allowed
("01 c1 c2 f8 02").
"""

import argparse
import re
import sys
import time


def hexbytes(data):
    return " ".join("%02x" % b for b in data)


def unhex(text):
    return bytes.fromhex(text.replace(" ", ""))


def untext(text):
    return re.sub(r"%([0-9A-Fa-f]{2}|%)", lambda m: "%" if m.group(1) == "%" else chr(int(m.group(1), 16)),
                  text).encode("latin-1")


def escape(data):
    """The TEXT form of the bytes."""
    return "".join(chr(b) if 0x20 < b <= 0x7E and b != 0x25 else "%%%02x" % b for b in data)


class controller:
    def __init__(self, device, baud):
        import serial  # python3-serial

        self.port = serial.Serial(device, baudrate=baud, timeout=0, xonxoff=False, rtscts=False)

    def write(self, data):
        self.port.write(data)
        self.port.flush()

    def read(self, timeout):
        self.port.timeout = timeout
        data = self.port.read(1)
        if not data:
            return None
        self.port.timeout = 0
        return data + self.port.read(4096)

    def close(self):
        self.port.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("device")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("steps", nargs="*")
    args = parser.parse_args()

    def say(text):
        print(text, flush=True)

    def receive(want, deadline):
        got = b""
        while len(got) < want:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("timed out waiting for %d more bytes" % (want - len(got)))
            data = line.read(left)
            if data:
                say("recv " + hexbytes(data))
                got += data
        return got

    try:
        line = controller(args.device, args.baud)
        say("open")
        for step in args.steps:
            name, _, value = step.partition("=")
            if name in ("line", "keys", "send", "burst"):
                if name == "line":
                    data = untext(value) + b"\r\n"
                elif name == "keys":
                    data = b"\x01" + unhex(value) + b"\x02"
                elif name == "send":
                    data = unhex(value)
                else:
                    count, _, text = value.partition(":")
                    data = b"".join(untext(text.replace("{i}", str(i))) + b"\r\n" for i in range(1, int(count) + 1))
                line.write(data)
                say("sent %d lines (%d bytes)" % (int(value.partition(":")[0]), len(data)) if name == "burst"
                    else "sent " + hexbytes(data))
            elif name == "sleep":
                time.sleep(float(value))
            elif name == "recv":
                receive(int(value), time.monotonic() + args.timeout)
            elif name == "expect":
                want = untext(value)
                got = receive(len(want), time.monotonic() + args.timeout)
                if got != want:
                    raise RuntimeError("expected %s, got %s" % (escape(want), escape(got)))
                say("got " + escape(got))
            elif name == "drain":
                deadline = time.monotonic() + float(value)
                while True:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    data = line.read(left)
                    if data is None:
                        break
                    say("recv " + hexbytes(data))
            else:
                raise RuntimeError("unknown step " + step)
        line.close()
        return 0
    except Exception as e:  # the test reads the reason
        say("error " + str(e))
        return 1


if __name__ == "__main__":
    sys.exit(main())
