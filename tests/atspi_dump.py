#!/usr/bin/python3
"""Prints what a screen reader sees of the application named in argv[1]:
one line per accessible object, "role|name|description", depth first.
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


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    print(f"{node.getRoleName()}|{node.name}|{node.description}")
    for child in node:
        walk(child, depth + 1)


app = find(sys.argv[1])
if app is None:
    sys.exit("application not found on the accessibility bus")
walk(app)
