#!/usr/bin/python3
"""Reads an Atom document with feedparser: per entry id|title|hrefs|terms."""
import sys

import feedparser

doc = feedparser.parse(sys.argv[1])
print("feed|%s|%s" % (doc.feed.get("id", ""), doc.feed.get("title", "")))
for entry in doc.entries:
    hrefs = ",".join(link.get("href", "") for link in entry.get("links", []))
    terms = ",".join(tag.get("term", "") for tag in entry.get("tags", []))
    print("entry|%s|%s|%s|%s" % (entry.get("id", ""), entry.get("title", ""), hrefs, terms))
