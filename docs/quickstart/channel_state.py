#!/usr/bin/python3
"""Prints the channel state of the quick start's channel "program" (profile
/config/profiles/main) as the STOMP server publishes it, the current
version first, then each new one (Debian's python3-stomp); with --until,
ends after the first version that holds TEXT:
    channel_state.py [--port N] [--until TEXT]
"""
import argparse
import queue
import urllib.parse

import stomp

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=8581)
parser.add_argument("--until")
args = parser.parse_args()
profile = urllib.parse.quote("/config/profiles/main", safe="")
destination = "/state/channel/%s/program" % profile
versions = queue.Queue()


class Printer(stomp.ConnectionListener):
    def on_message(self, frame):
        versions.put(frame)


connection = stomp.Connection([("127.0.0.1", args.port)], heartbeats=(0, 0))
connection.set_listener("", Printer())
connection.connect(wait=True)
print("subscribed to", destination, flush=True)
connection.subscribe(destination, id="quickstart")
while True:
    frame = versions.get()
    print("MESSAGE", frame.headers["destination"], flush=True)
    print(frame.body, flush=True)
    if args.until is not None and args.until in frame.body:
        break
connection.disconnect()
