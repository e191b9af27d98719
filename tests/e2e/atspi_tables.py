#!/usr/bin/python3
"""Prints, as JSON, the tables a screen reader finds in one process's accessibility tree, read
through the AT-SPI table interface as Orca reads them: for each object with the table role its
name, row and column counts, column headers and the text of its cells (at most MAX_ROWS rows).
Objects with another role that implement the table interface are listed too, with their role,
so that a table announced under a wrong role is seen as such.

    atspi_tables.py PID [PAGE...]

Each PAGE named (a page tab such as 予定) is first pressed through its action, as a screen reader
user selects a page: the program makes a page's contents when it is first shown."""

import json
import sys

import pyatspi

MAX_ROWS = 600


def header_name(table, column):
    try:
        header = table.getColumnHeader(column)
        if header is not None and header.name:
            return header.name
    except Exception:
        pass
    try:
        return table.getColumnDescription(column) or ""
    except Exception:
        return ""


def read_table(accessible, role):
    table = accessible.queryTable()
    rows, columns = table.nRows, table.nColumns
    cells = []
    for row in range(min(rows, MAX_ROWS)):
        texts = []
        for column in range(columns):
            cell = table.getAccessibleAt(row, column)
            texts.append(cell.name if cell is not None else None)
        cells.append(texts)
    return {"name": accessible.name or "", "role": role, "rows": rows, "columns": columns,
            "headers": [header_name(table, c) for c in range(columns)], "cells": cells}


def walk(accessible, found, depth=0):
    if accessible is None or depth > 40:
        return
    try:
        role = accessible.getRoleName()
        interfaces = pyatspi.listInterfaces(accessible)
        if "Table" in interfaces:
            found.append(read_table(accessible, role))
            return  # its children are its cells
        count = accessible.childCount
    except Exception:  # an object that went away while walking
        return
    for i in range(count):
        try:
            child = accessible.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, found, depth + 1)


def press_page_tabs(accessible, names, depth=0):
    if accessible is None or depth > 40:
        return
    try:
        if accessible.getRoleName() == "page tab" and accessible.name in names:
            accessible.queryAction().doAction(0)
            return
        count = accessible.childCount
    except Exception:
        return
    for i in range(count):
        try:
            press_page_tabs(accessible.getChildAtIndex(i), names, depth + 1)
        except Exception:
            continue


def main():
    pid = int(sys.argv[1])
    pages = sys.argv[2:]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                apps.append(app)
        except Exception:
            continue
    for page in pages:  # one after the other, in the order given
        for app in apps:
            press_page_tabs(app, {page})
    found = []
    for app in apps:
        walk(app, found)
    json.dump(found, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
