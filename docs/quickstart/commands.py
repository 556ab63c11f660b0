#!/usr/bin/python3
"""Prints the commands that the render engine stand-in logged (one JSON
line each in /tmp/quickstart/engine.log) and that hold TEXT:
    python3 commands.py TEXT
"""
import json
import sys

with open("/tmp/quickstart/engine.log", encoding="utf-8") as log:
    for line in log:
        command = json.loads(line).get("command", "")
        if sys.argv[1] in command:
            print(command)
