#!/usr/bin/python3
"""Prints what a screen reader sees of the application named in argv[1]:
one line per accessible object, "role|name|description", depth first.
With --contents as argv[2]: only what is on screen, "role|name|text", where
text is what an entry holds.
Waits up to 10 s for the application to appear on the accessibility bus."""
import sys
import time

import pyatspi


def find(name):
    for _ in range(100):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)
    return None


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return ""


def walk(node, contents, depth=0):
    if node is None or depth > 30:
        return
    if contents:
        if not node.getState().contains(pyatspi.STATE_SHOWING):
            return
        print(f"{node.getRoleName()}|{node.name}|{text_of(node)}")
    else:
        print(f"{node.getRoleName()}|{node.name}|{node.description}")
    for child in node:
        walk(child, contents, depth + 1)


app = find(sys.argv[1])
if app is None:
    sys.exit("application not found on the accessibility bus")
walk(app, sys.argv[2:] == ["--contents"])
