#!/usr/bin/python3
"""Prints the channel state of the quick start's channel "program" (profile
/config/profiles/main) each time it changes, as the STOMP server publishes
it (Debian's python3-stomp):
    python3 channel_state.py [--port N]
"""
import sys
import time
import urllib.parse

import stomp

port = int(sys.argv[2]) if sys.argv[1:2] == ["--port"] else 8581
profile = urllib.parse.quote("/config/profiles/main", safe="")
destination = "/state/channel/%s/program" % profile


class Printer(stomp.ConnectionListener):
    def on_message(self, frame):
        print("MESSAGE", frame.headers["destination"], flush=True)
        print(frame.body, flush=True)


connection = stomp.Connection([("127.0.0.1", port)], heartbeats=(0, 0))
connection.set_listener("", Printer())
connection.connect(wait=True)
# Said first: the messages come on the connection's own thread.
print("subscribed to", destination, flush=True)
connection.subscribe(destination, id="quickstart")
while True:
    time.sleep(60)
