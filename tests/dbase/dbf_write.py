#!/usr/bin/python3
# Writes a timecard table with notes the way python3-dbf does.
# Exits 3 when the dbf module is missing.
import datetime
import sys

try:
    import dbf
except ImportError:
    print("python3-dbf is not installed")
    sys.exit(3)

table = dbf.Table(
    sys.argv[1],
    "WORKDATE D; EMPNUM N(3,0); CUSTCODE N(3,0); PROJCODE N(3,0); TASKCODE N(3,0); "
    "WORKTIME N(4,0); IOFLAG N(1,0); NOTES M",
    dbf_type="db3",
    codepage="cp437",
)
table.open(dbf.READ_WRITE)
table.append((datetime.date(2026, 3, 5), 7, 12, 3, 4, 90, 0, "first line\r\nsecond line \u00e9"))
table.append((datetime.date(2026, 3, 6), 8, 1, 2, 3, 15, 1, None))
table.append((datetime.date(1999, 12, 31), 999, 200, 100, 100, 9999, 0, "x" * 100))
table.close()
