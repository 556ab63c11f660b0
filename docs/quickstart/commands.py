#!/usr/bin/python3
"""Prints the commands that the render engine stand-in logged (one JSON
line each in /tmp/quickstart/engine.log) and that hold TEXT, once COUNT of
them are there (default 1; it waits up to ten seconds for them):
    commands.py TEXT [COUNT]
"""
import json
import sys
import time

text, count = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1
deadline = time.monotonic() + 10
while True:
    with open("/tmp/quickstart/engine.log", encoding="utf-8") as log:
        found = [c for c in (json.loads(line).get("command", "") for line in log if line.endswith("\n")) if text in c]
    if len(found) >= count or time.monotonic() > deadline:
        break
    time.sleep(0.1)
for command in found:
    print(command)
