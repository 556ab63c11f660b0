"""Reads an Atom feed file with feedparser and prints, per feed and entry,
its id, title, first link and updated text."""
import sys

import feedparser

d = feedparser.parse(open(sys.argv[1], "rb").read())
if d.bozo:
    print("bozo", d.bozo_exception)
    sys.exit(1)
f = d.feed
print("feed %s|%s|%s|%s" % (f.id, f.title, f.links[0].href, f.updated))
for e in d.entries:
    print("entry %s|%s|%s|%s" % (e.id, e.title, e.link, e.updated))
