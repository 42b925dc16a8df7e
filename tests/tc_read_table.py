#!/usr/bin/python3
"""Prints a timecard table and its notes the way python3-dbfread reads them.

Usage: tc_read_table.py TABLE NOTES
First line: the fields as NAME:TYPE:LENGTH:DECIMALS. Then the live records
in file order, each as ' ' and its values joined by '|', then the erased
ones the same way after '*'. Dates print as YYYYMMDD, a note as its text
with CR and LF shown as \\r and \\n, no note as an empty value.
"""
import sys

import dbfread


class Table(dbfread.DBF):
    """A table whose notes file has a name of its own."""

    def __init__(self, path, notes):
        self._notes = notes
        super().__init__(path, encoding="cp437", load=True)

    def _get_memofilename(self):
        return self._notes


def text(value):
    if value is None:
        return ""
    if hasattr(value, "strftime"):
        return value.strftime("%Y%m%d")
    return str(value).replace("\r", "\\r").replace("\n", "\\n")


def main():
    table = Table(sys.argv[1], sys.argv[2])
    print(" ".join(f"{f.name}:{f.type}:{f.length}:{f.decimal_count}" for f in table.fields))
    for mark, records in ((" ", table.records), ("*", table.deleted)):
        for record in records:
            print(mark + "|".join(text(v) for v in record.values()))


if __name__ == "__main__":
    main()
