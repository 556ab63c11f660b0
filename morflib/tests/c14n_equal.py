#!/usr/bin/python3
"""Compares XML files pairwise by their exclusive canonical form.

Usage: c14n_equal.py A1 B1 [A2 B2 ...]. Blank text between elements is
dropped first, so indented and raw forms of one document compare equal.
Exits 0 when every pair is equal; prints the differing pairs otherwise.
"""
import sys

from lxml import etree


def canonical(path):
    parser = etree.XMLParser(remove_blank_text=True)
    tree = etree.parse(path, parser)
    return etree.tostring(tree, method="c14n", exclusive=True)


def main(args):
    if len(args) % 2 != 0 or not args:
        print("usage: c14n_equal.py A1 B1 [A2 B2 ...]", file=sys.stderr)
        return 2
    failed = 0
    for a, b in zip(args[0::2], args[1::2]):
        ca, cb = canonical(a), canonical(b)
        if ca != cb:
            failed += 1
            print(f"differ: {a} {b}\n  {ca.decode()}\n  {cb.decode()}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
