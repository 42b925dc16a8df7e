#!/usr/bin/python3
"""The setup screens in a real terminal: a detached tmux session of 80 x 25.

A folder holds a tables file (clients Zeta, alpha, Beta; projects Website,
Audit; tasks Design, Coding; one person) and a timecard table of two cards
without indexes. The assign screen gives Zeta only Website; the names
screen renames the clients; the renumbering sorts the lists. Each screen
runs through the setup_screens driver (built beside the program); the
files are checked after each, and at the end the program's view window
shows the new name and the renumbered cards.
Usage: setup_screens_tmux_test.py PATH-TO-HOURDESK
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def cstr(text):
    return text.encode("cp437") + b"\0"


def tables_file():
    n = lambda value: struct.pack("<h", value)
    data = b"!HDV2.6\0"
    data += cstr("Clients") + n(3)
    for client in ("  1Zeta", "  2alpha", "  3Beta"):
        data += cstr(client) + n(0) + n(0)
    data += cstr("Projects") + n(2) + cstr("  1Website") + cstr("  2Audit")
    data += cstr("Tasks") + n(2) + cstr("  1Design") + cstr("  2Coding")
    data += cstr("Employees") + n(1) + cstr("  7Ann Smith")
    data += n(0) + n(0) + cstr("")
    return data


def read_tables(path):
    """(names, entries by list, subsets of list 0) of a tables file."""
    data = open(path, "rb").read()
    pos = 8

    def string():
        nonlocal pos
        end = data.index(b"\0", pos)
        text = data[pos:end].decode("cp437")
        pos = end + 1
        return text

    def count():
        nonlocal pos
        (value,) = struct.unpack_from("<h", data, pos)
        pos += 2
        return value

    names, entries, subsets = [], [], []
    for lst in range(4):
        names.append(string())
        items = []
        for _ in range(count()):
            items.append(string())
            if lst == 0:
                subsets.append(([string() for _ in range(count())], [string() for _ in range(count())]))
        entries.append(items)
    return names, entries, subsets


CARDS = [  # date, employee, client, project, task, minutes
    ("20261201", 7, 3, 1, 2, 90),   # Beta, Website, Coding
    ("20261202", 7, 1, 2, 1, 45),   # Zeta, Audit, Design
]


def table_file():
    fields = [("WORKDATE", "D", 8), ("EMPNUM", "N", 3), ("CUSTCODE", "N", 3), ("PROJCODE", "N", 3),
              ("TASKCODE", "N", 3), ("WORKTIME", "N", 4), ("IOFLAG", "N", 1), ("NOTES", "M", 10)]
    head = struct.pack("<B3BIHH20x", 0x83, 126, 12, 20, len(CARDS), 290, 36)
    for name, kind, width in fields:
        head += name.encode().ljust(11, b"\0") + kind.encode() + b"\0" * 4 + bytes([width, 0]) + b"\0" * 14
    head += b"\r\0"
    body = b""
    for date, emp, cust, proj, task, minutes in CARDS:
        body += b" " + ("%s%03d%03d%03d%03d%04d0" % (date, emp, cust, proj, task, minutes)).encode() + b"\0" * 10
    return head + body + b"\x1a"


def read_cards(path):
    data = open(path, "rb").read()
    (count,) = struct.unpack_from("<I", data, 4)
    cards = []
    for k in range(count):
        rec = data[290 + 36 * k:290 + 36 * (k + 1)].decode("cp437")
        cards.append((int(rec[12:15]), int(rec[15:18]), int(rec[18:21])))
    return cards


class Session:
    def __init__(self, work):
        self.work = work
        self.sock = os.path.join(work, "tmux.sock")
        self.conf = os.path.join(work, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set-option -g status off\nset-option -g remain-on-exit on\n")
        self.screen = ""

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.sock] + list(args), check=check,
                              capture_output=True, text=True)

    def start(self, command):
        self.tmux("kill-session", "-t", "hd", check=False)
        status = os.path.join(self.work, "status")
        if os.path.exists(status):
            os.remove(status)
        # Killing the last session ends the server; a new session asked for
        # while it is still going fails, so it is asked for again.
        deadline = time.time() + 10
        while True:
            started = self.tmux("-f", self.conf, "new-session", "-d", "-s", "hd", "-x", "80", "-y", "25",
                                "-c", os.path.join(self.work, "run"), "-e", "TERM=tmux-256color",
                                "-e", "ESCDELAY=25", "%s; echo $? >'%s'" % (command, status), check=False)
            if started.returncode == 0:
                return
            if time.time() > deadline:
                fail(self, "tmux did not start a session: %s" % started.stderr)
            time.sleep(0.05)

    def capture(self, *flags):
        out = self.tmux("capture-pane", "-p", *flags, "-t", "hd", check=False).stdout
        self.screen = out
        return out.split("\n")

    def wait_for(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.capture()
            if text in self.screen:
                return
            time.sleep(0.05)
        fail(self, "timed out waiting for: %r" % text)

    def keys(self, *names):
        self.tmux("send-keys", "-t", "hd", *names)

    def text(self, text):
        self.tmux("send-keys", "-t", "hd", "-l", text)

    def wait_exit(self, timeout=10):
        status = os.path.join(self.work, "status")
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(status):
                with open(status) as f:
                    value = f.read().strip()
                if value:
                    return int(value)
            time.sleep(0.05)
        fail(self, "the program did not end")

    def kill(self):
        self.tmux("kill-server", check=False)


def fail(session, message):
    sys.stderr.write("FAIL: %s\n--- screen ---\n%s\n" % (message, session.screen))
    session.kill()
    sys.exit(1)


def main():
    program = os.path.realpath(sys.argv[1])
    binary_dir = os.environ.get("HD_BINARY_DIR", os.path.dirname(os.path.dirname(program)))
    driver = os.path.join(binary_dir, "drivers", "setup_screens")
    work = tempfile.mkdtemp()
    session = Session(work)
    run = os.path.join(work, "run")
    try:
        os.mkdir(run)
        with open(os.path.join(run, "HOURDESK.TBL"), "wb") as f:
            f.write(tables_file())
        with open(os.path.join(run, "HOURDESK.DAT"), "wb") as f:
            f.write(table_file())

        # Assign: the indexes are missing, so start-up rebuilds them first.
        session.start("'%s' assign" % driver)
        session.wait_for("REBUILD THE INDEX FILES NOW? (Y/N)")
        session.keys("y")
        session.wait_for("ASSIGN SCREEN 1.0")
        rows = session.capture()
        if not rows[5][5:11] == "\u25ba Zeta":
            fail(session, "Zeta is not the current client: %r" % rows[5])
        if not rows[5][31:40] == "\u25ba Website":
            fail(session, "Website is not marked: %r" % rows[5])
        # Zeta gets Website only: to the projects list, unselect all, mark
        # the first; the message refuses F2 while nothing is marked.
        session.keys("Right")
        session.keys("F4")
        session.keys("F2")
        session.wait_for("EACH LIST MUST HAVE AT LEAST 1 ITEM SELECTED")
        coloured = session.capture("-e")
        if not any("\x1b[" in line and "EACH LIST" in line for line in coloured):
            fail(session, "the message line has no attributes")
        session.keys("Space")
        session.keys("F2")
        if session.wait_exit() != 0:
            fail(session, "assign did not end with status 0")
        names, entries, subsets = read_tables(os.path.join(run, "HOURDESK.TBL"))
        if subsets[0] != (["  1"], []) or subsets[1] != ([], []):
            fail(session, "subsets after assign: %r" % subsets)

        # Names: the clients become Customers.
        session.start("'%s' names" % driver)
        session.wait_for("HOURDESK CATEGORY NAMES")
        session.text("  Customers")
        session.keys("Enter")
        session.keys("F2")
        if session.wait_exit() != 0:
            fail(session, "names did not end with status 0")
        names, entries, subsets = read_tables(os.path.join(run, "HOURDESK.TBL"))
        if names != ["Customers", "Projects", "Tasks", "Employees"]:
            fail(session, "names: %r" % names)

        # Sort: Beta, Zeta, alpha; Audit, Website; Coding, Design.
        session.start("'%s' sort" % driver)
        session.wait_for("Starting record count: 2")
        session.keys("x")
        if session.wait_exit() != 0:
            fail(session, "sort did not end with status 0")
        names, entries, subsets = read_tables(os.path.join(run, "HOURDESK.TBL"))
        if entries[0] != ["  1Beta", "  2Zeta", "  3alpha"] or entries[1] != ["  1Audit", "  2Website"]:
            fail(session, "lists after sorting: %r" % entries)
        if subsets[1] != (["  2"], []) or subsets[0] != ([], []):
            fail(session, "subsets after sorting: %r" % subsets)
        cards = read_cards(os.path.join(run, "HOURDESK.DAT"))
        if cards != [(1, 2, 1), (2, 1, 2)]:
            fail(session, "cards after sorting: %r" % cards)

        # The program shows the new name and the renumbered cards by text.
        session.start("'%s'" % program)
        session.wait_for("H O U R D E S K")
        session.keys("Enter")
        session.wait_for("CUSTOMERS")
        session.wait_for("CARD# 2 of 2")
        if "Beta" not in session.screen or "Zeta" not in session.screen:
            fail(session, "the cards do not show their clients")
        session.keys("Escape")
        session.wait_for("H O U R D E S K")
        session.keys("q")
        if session.wait_exit() != 0:
            fail(session, "the program did not end with status 0")
        print("ok")
    finally:
        session.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
