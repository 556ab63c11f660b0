#!/usr/bin/python3
"""Reads an Atom feed with feedparser and prints what a client sees."""
import sys

import feedparser

feed = feedparser.parse(sys.argv[1])
print("bozo=%d" % (1 if feed.bozo else 0))
for entry in feed.entries:
    links = ";".join("%s=%s" % (link.get("rel", ""), link.get("href", "")) for link in entry.get("links", []))
    print("%s|%s|%s|%s" % (entry.get("id", ""), entry.get("title", ""), entry.get("updated", ""), links))
