"""Publishes one STOMP message with python3-stomp and exits.

usage: stomp_publish.py HOST PORT LOGIN PASSCODE DESTINATION [NAME=VALUE ...] < body
"""
import sys

import stomp


def main():
    host, port, login, passcode, destination = sys.argv[1:6]
    headers = dict(arg.split("=", 1) for arg in sys.argv[6:])
    body = sys.stdin.read()
    c = stomp.Connection([(host, int(port))])
    c.connect(login, passcode, wait=True)
    c.send(destination=destination, body=body, headers=headers)
    c.disconnect()


if __name__ == "__main__":
    sys.exit(main())
