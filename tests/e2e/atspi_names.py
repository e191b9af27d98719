#!/usr/bin/python3
"""Prints, as JSON, what a screen reader finds in the accessibility tree of one process: a list of
[role, name] for every object of its application, found through the AT-SPI registry on the
session bus in DBUS_SESSION_BUS_ADDRESS.

    atspi_names.py PID"""

import json
import sys

import pyatspi


def walk(accessible, found, depth=0):
    if accessible is None or depth > 40:
        return
    try:
        found.append([accessible.getRoleName(), accessible.name or ""])
        count = accessible.childCount
    except Exception:  # an object that went away while walking
        return
    for i in range(count):
        try:
            child = accessible.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, found, depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        walk(app, found)
    json.dump(found, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
