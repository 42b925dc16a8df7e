#!/usr/bin/python3
"""Writes a HOURDESK data folder for the end-to-end tests: the tables file,
the timecard table and its notes file (no indexes: `hourdesk check --repair`
builds them).

Usage: hd_fixture.py FOLDER [CARDS] [--passwords ADMINPW] [--timer RECORD:SECONDS]
  CARDS  how many generated cards follow the fixed ones (default 0)
The fixed cards (person 7 "Zoë Ångström" and person 8) carry notes with
accented letters, commas, quotes and several lines; LASTEMP.$$$ names 7.
--timer writes TIMER.$$$ for a timer on that record started SECONDS ago.
"""
import datetime
import time
import struct
import sys

CP = "cp437"


DEFAULT_CLIENTS = ["Café Müller", "Acme, Inc.", 'The "Best" Co']


def tables_file(passwords_on, admin_password, clients=None):
    clients = clients or DEFAULT_CLIENTS
    projects = ["Website", "Ledger"]
    tasks = ["Design", "Coding", "Meeting"]
    people = [(7, "Zoë Ångström"), (8, "Bob Smith"), (9, "Carl Ödman")]

    def s(text):
        return text.encode(CP) + b"\0"

    def count(n):
        return struct.pack("<h", n)

    out = b"!HDV2.6\0"
    out += s("Clients") + count(len(clients))
    for i, name in enumerate(clients):
        out += s("%3d%s" % (i + 1, name)) + count(0) + count(0)
    for cat, items in (("Projects", projects), ("Tasks", tasks)):
        out += s(cat) + count(len(items))
        for i, name in enumerate(items):
            out += s("%3d%s" % (i + 1, name))
    out += s("Employees") + count(len(people))
    for pid, name in people:
        out += s("%3d%s" % (pid, name))
    out += count(1 if passwords_on else 0) + count(0)
    key = 0x35
    for i, _ in enumerate(people):
        pw = admin_password if (passwords_on and i == 0) else ""
        out += bytes((((b - key) % 256) | 0x80) for b in pw.encode(CP)) + b"\0"
    return out


def memo_text(text):
    """The stored form: a line end is 8D 0A, one is inserted after 66
    characters without one, then 1A 1A."""
    out = bytearray()
    run = 0
    for b in text.encode(CP):
        out.append(b)
        run += 1
        if run == 66:
            out += b"\x8d\x0a"
            run = 0
    return bytes(out) + b"\x1a\x1a"


def write_timer(folder, record, base_minutes, seconds_ago):
    with open(folder + "/TIMER.$$$", "wb") as f:
        f.write(struct.pack("<ihI", record, base_minutes, int(time.time()) - seconds_ago))


def write_folder(folder, extra, passwords_on=False, admin_password="", clients=None):
    """clients: three client names in place of the usual ones."""
    fixed = [
        # date, person, client, project, task, minutes, exported, erased, note lines
        ("20261201", 7, 1, 1, 1, 90, 0, False, ["Première ligne, avec «guillemets»", 'He said "ok"', "naïve café"]),
        ("20261202", 7, 2, 2, 2, 15, 1, False, []),
        ("20261203", 8, 3, 1, 3, 600, 0, False, ["Bob's note"]),
        ("20261204", 7, 1, 2, 3, 45, 0, True, ["erased card"]),
        ("19991231", 9, 2, 1, 1, 9999, 0, False, ["x" * 54, "second line after a long one"]),
    ]
    start = datetime.date(2025, 1, 1)
    for i in range(extra):
        d = start + datetime.timedelta(days=i % 700)
        note = ["generated note %d, line one" % i, "ligne deux é"] if i % 5 == 0 else []
        fixed.append((d.strftime("%Y%m%d"), (7, 8, 9)[i % 3], 1 + i % 3, 1 + i % 2, 1 + i % 3, 30 + i % 400,
                      i % 2, False, note))
    notes = bytearray(512)
    records = bytearray()
    for date, pid, c, p, t, minutes, io, erased, lines in fixed:
        memo = b"\0" * 10
        if lines:
            block = len(notes) // 512
            body = memo_text("\x0c".join(lines))
            notes += body + b"\0" * ((-len(body)) % 512)
            memo = ("%10d" % block).encode()
        rec = b"*" if erased else b" "
        rec += ("%s%03d%03d%03d%03d%04d%d" % (date, pid, c, p, t, minutes, io)).encode() + memo
        records += rec
    struct.pack_into("<I", notes, 0, len(notes) // 512)
    fields = [("WORKDATE", "D", 8), ("EMPNUM", "N", 3), ("CUSTCODE", "N", 3), ("PROJCODE", "N", 3),
              ("TASKCODE", "N", 3), ("WORKTIME", "N", 4), ("IOFLAG", "N", 1), ("NOTES", "M", 10)]
    header = struct.pack("<BBBBIHH20x", 0x83, 126, 12, 20, len(fixed), 32 + 32 * len(fields) + 2, 36)
    for name, typ, width in fields:
        header += name.encode().ljust(11, b"\0") + typ.encode() + b"\0" * 4 + bytes([width, 0]) + b"\0" * 14
    header += b"\x0d\x00"
    with open(folder + "/HOURDESK.DAT", "wb") as f:
        f.write(header + records + b"\x1a")
    with open(folder + "/HOURDESK.NTS", "wb") as f:
        f.write(notes)
    with open(folder + "/HOURDESK.TBL", "wb") as f:
        f.write(tables_file(passwords_on, admin_password, clients))
    with open(folder + "/LASTEMP.$$$", "wb") as f:
        f.write(struct.pack("<h", 7))
    return fixed


if __name__ == "__main__":
    args = sys.argv[1:]
    pw = None
    if "--passwords" in args:
        i = args.index("--passwords")
        pw = args[i + 1]
        del args[i:i + 2]
    timer = None
    if "--timer" in args:
        i = args.index("--timer")
        timer = [int(x) for x in args[i + 1].split(":")]
        del args[i:i + 2]
    cards = write_folder(args[0], int(args[1]) if len(args) > 1 else 0, pw is not None, pw or "")
    if timer:
        write_timer(args[0], timer[0], cards[timer[0] - 1][5], timer[1])
