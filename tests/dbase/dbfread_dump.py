#!/usr/bin/python3
# Prints every live record of a table as NAME=value fields joined by '|'
# (memo texts as the hex of their code page 437 bytes), then the number of
# erased records. Exits 3 when the dbfread module is missing.
import sys

try:
    import dbfread
except ImportError:
    print("python3-dbfread is not installed")
    sys.exit(3)

table = dbfread.DBF(sys.argv[1], encoding="cp437", char_decode_errors="strict")
for record in table:
    fields = []
    for name, value in record.items():
        if table.fields[list(record.keys()).index(name)].type == "M":
            value = "" if value is None else value.encode("cp437").hex()
        fields.append(f"{name}={value}")
    print("|".join(fields))
print("deleted", len(table.deleted))
