#!/usr/bin/python3
"""Reads a table with python3-dbfread.

dbfread_dump.py TABLE: every live record as NAME=value fields joined by
'|' (memo texts as the hex of their code page 437 bytes), then the number
of erased records.

dbfread_dump.py --timecards TABLE NOTES: the timecard table with its notes
file of its own name. First line: the fields as NAME:TYPE:LENGTH:DECIMALS.
Then the live records in file order, each as ' ' and its values joined by
'|', then the erased ones the same way after '*'. Dates print as YYYYMMDD,
a note as its text with CR and LF shown as \\r and \\n, no note as an empty
value.

Exits 3 when the dbfread module is missing.
"""
import sys

try:
    import dbfread
except ImportError:
    print("python3-dbfread is not installed")
    sys.exit(3)


class TableWithNotes(dbfread.DBF):
    """A table whose notes file has a name of its own."""

    def __init__(self, path, notes):
        self._notes = notes
        super().__init__(path, encoding="cp437", load=True)

    def _get_memofilename(self):
        return self._notes


def note_text(value):
    if value is None:
        return ""
    if hasattr(value, "strftime"):
        return value.strftime("%Y%m%d")
    return str(value).replace("\r", "\\r").replace("\n", "\\n")


def dump_timecards(path, notes):
    table = TableWithNotes(path, notes)
    print(" ".join(f"{f.name}:{f.type}:{f.length}:{f.decimal_count}" for f in table.fields))
    for mark, records in ((" ", table.records), ("*", table.deleted)):
        for record in records:
            print(mark + "|".join(note_text(v) for v in record.values()))


def dump(path):
    table = dbfread.DBF(path, encoding="cp437", char_decode_errors="strict")
    for record in table:
        fields = []
        for name, value in record.items():
            if table.fields[list(record.keys()).index(name)].type == "M":
                value = "" if value is None else value.encode("cp437").hex()
            fields.append(f"{name}={value}")
        print("|".join(fields))
    print("deleted", len(table.deleted))


if __name__ == "__main__":
    if sys.argv[1] == "--timecards":
        dump_timecards(sys.argv[2], sys.argv[3])
    else:
        dump(sys.argv[1])
