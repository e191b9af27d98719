#!/usr/bin/python3
"""Prints, as JSON, the tables a screen reader finds in one process's accessibility tree, read
through the AT-SPI table interface as Orca reads them: for each object with the table role its
name, row and column counts, column headers and the text of its cells (at most MAX_ROWS rows).
Objects with another role that implement the table interface are listed too, with their role,
so that a table announced under a wrong role is seen as such.

    atspi_tables.py PID"""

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
