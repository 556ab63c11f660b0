"""Prints what python3-feedparser reads of a profiles feed: per entry the
title, the command link rels in order, the state link and the main
playlist's source and external-id index templates."""
import sys
import xml.etree.ElementTree as ET

import feedparser

STATE = "http://www.morvane.com/schema/relations/2016/profilestate"
EXT = "{http://www.morvane.com/schema/atom-ext}"
ATOM = "{http://www.w3.org/2005/Atom}"

text = open(sys.argv[1], "rb").read()
feed = feedparser.parse(text)
print("bozo=%d" % feed.bozo)
print("title=%s" % feed.feed.get("title"))
tree = ET.fromstring(text)
for entry, element in zip(feed.entries, tree.findall(ATOM + "entry")):
    commands = [l["rel"] for l in entry.links if l["rel"] not in ("self", "alternate", STATE)]
    state = [l["href"] for l in entry.links if l["rel"] == STATE]
    print("entry=%s commands=%d first=%s last=%s state=%s" % (
        entry.title, len(commands), commands[0] if commands else "", commands[-1] if commands else "",
        ",".join(state)))
    for main in element.findall(EXT + "main_playlist"):
        print(" main_playlist=%s" % main.get("src"))
        for index in main.findall(EXT + "externalidindex"):
            print("  %s %s %s" % (index.get("rel"), index.get("uritemplate"), index.get("type")))
