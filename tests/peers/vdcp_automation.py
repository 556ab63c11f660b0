#!/usr/bin/python3
"""The automation side of a VDCP link, for tests.

Connects over TCP or opens a serial device (python3-serial), runs a script
of steps given as arguments and logs one line per event on standard output:

  sent HEX        bytes written
  recv HEX        bytes read (one line per read)
  closed          the far end closed the connection
  error TEXT      a failure (the script stops; exit status 1)

Steps:
  frame=HEX       CMD-1, CMD-2 and data; STX, BC and the checksum are added
  send=HEX        raw bytes, as they are
  sleep=SECONDS   wait
  recv=N          read until N more bytes arrived (at most --timeout seconds)
  drain=SECONDS   read whatever arrives within SECONDS
  until_closed    read until the far end closes (at most --timeout seconds)
  reset           TCP only: close with SO_LINGER 0 (the peer sees a reset)
  close           close normally

HEX is bytes as hexadecimal digits, blanks allowed ("02 02 10 01 ef").
"""

import argparse
import socket
import struct
import sys
import time


def checksum(body):
    return (256 - (sum(body) & 0xFF)) & 0xFF


def make_frame(body):
    return bytes([0x02, len(body)]) + body + bytes([checksum(body)])


def hexbytes(data):
    return " ".join("%02x" % b for b in data)


def unhex(text):
    return bytes.fromhex(text.replace(" ", ""))


class tcp_line:
    def __init__(self, address):
        host, _, port = address.rpartition(":")
        self.sock = socket.create_connection((host or "127.0.0.1", int(port)), timeout=5)

    def write(self, data):
        self.sock.sendall(data)

    def read(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            return None
        except ConnectionResetError:
            return b""
        return data

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()


class serial_line:
    def __init__(self, device, baud):
        import serial  # python3-serial

        self.port = serial.Serial(device, baudrate=baud, timeout=0)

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

    def reset(self):
        raise RuntimeError("reset needs TCP")

    def close(self):
        self.port.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--tcp", metavar="HOST:PORT")
    where.add_argument("--serial", metavar="DEVICE")
    parser.add_argument("--baud", type=int, default=38400)
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("steps", nargs="*")
    args = parser.parse_args()

    def say(text):
        print(text, flush=True)

    try:
        line = tcp_line(args.tcp) if args.tcp else serial_line(args.serial, args.baud)
        say("open")
        for step in args.steps:
            name, _, value = step.partition("=")
            if name in ("frame", "send"):
                data = unhex(value)
                if name == "frame":
                    data = make_frame(data)
                line.write(data)
                say("sent " + hexbytes(data))
            elif name == "sleep":
                time.sleep(float(value))
            elif name == "recv":
                want = int(value)
                deadline = time.monotonic() + args.timeout
                while want > 0:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise RuntimeError("timed out waiting for %d more bytes" % want)
                    data = line.read(left)
                    if data is None:
                        continue
                    if not data:
                        say("closed")
                        raise RuntimeError("closed while waiting for %d more bytes" % want)
                    say("recv " + hexbytes(data))
                    want -= len(data)
            elif name == "drain":
                deadline = time.monotonic() + float(value)
                while True:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    data = line.read(left)
                    if data is None:
                        break
                    if not data:
                        say("closed")
                        break
                    say("recv " + hexbytes(data))
            elif name == "until_closed":
                deadline = time.monotonic() + args.timeout
                while True:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise RuntimeError("timed out waiting for the close")
                    data = line.read(left)
                    if data is None:
                        continue
                    if not data:
                        say("closed")
                        break
                    say("recv " + hexbytes(data))
            elif name == "reset":
                line.reset()
                say("reset")
                return 0
            elif name == "close":
                line.close()
                say("closed by us")
                return 0
            else:
                raise RuntimeError("unknown step " + step)
        line.close()
        return 0
    except Exception as e:  # the test reads the reason
        say("error " + str(e))
        return 1


if __name__ == "__main__":
    sys.exit(main())
