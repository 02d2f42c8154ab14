#!/usr/bin/python3
"""Prints what a screen reader sees of the application named in argv[1]:
one line per accessible object, "role|name|description", depth first.
With --contents as argv[2]: only what is on screen, "role|name|text", where
text is what an entry holds. With --char-widths NAME TEXT: puts TEXT into
the entry named NAME and prints the width of each of its characters as
drawn, in pixels, one line.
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


def entry(node, name, depth=0):
    if node is None or depth > 30:
        return None
    if node.getRoleName() == "text" and node.name == name:
        return node
    for child in node:
        found = entry(child, name, depth + 1)
        if found is not None:
            return found
    return None


def char_widths(app, name, text):
    node = entry(app, name)
    if node is None:
        sys.exit(f"no entry named {name}")
    node.queryEditableText().setTextContents(text)
    shown = node.queryText()
    for _ in range(100):
        if shown.getText(0, -1) == text:
            break
        time.sleep(0.1)
    widths = [shown.getCharacterExtents(i, pyatspi.DESKTOP_COORDS)[2] for i in range(len(text))]
    print(" ".join(str(w) for w in widths))


app = find(sys.argv[1])
if app is None:
    sys.exit("application not found on the accessibility bus")
if sys.argv[2:3] == ["--char-widths"]:
    char_widths(app, sys.argv[3], sys.argv[4])
else:
    walk(app, sys.argv[2:] == ["--contents"])
