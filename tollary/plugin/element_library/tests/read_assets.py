"""Reads Atom entry or feed files with feedparser and prints, per entry,
its id, title, self link and media URLs, one line each."""
import sys

import feedparser

for path in sys.argv[1:]:
    d = feedparser.parse(open(path, "rb").read())
    for e in d.entries:
        self_links = [l.href for l in e.get("links", []) if l.get("rel") == "self"]
        media = [m.get("url", "") for m in e.get("media_content", [])]
        print("%s|%s|%s|%s" % (e.get("id", ""), e.get("title", ""), self_links[-1] if self_links else "",
                               ",".join(media)))
