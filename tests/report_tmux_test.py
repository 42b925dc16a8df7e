#!/usr/bin/python3
"""Reports in a real terminal: a detached tmux session of 80 x 25.

Starts the program in a folder holding a tables file (clients Acme and
Zeta) and a timecard table of three cards without indexes (start-up
rebuilds them), opens Reports with R, marks Acme off on the SELECT SCREEN,
asks for client subtotals, writes the report to a disk file and then to
the screen, and checks the file, the screen and that the work indexes are
gone.
Usage: report_tmux_test.py PATH-TO-HOURDESK
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def tables_file():
    """HOURDESK.TBL: two clients, one project, task and person, passwords off."""
    def s(text):
        return text.encode("cp437") + b"\0"

    def n(value):
        return struct.pack("<h", value)

    data = b"!HDV2.6\0"
    data += s("Clients") + n(2) + s("  1Acme") + n(0) + n(0) + s("  2Zeta") + n(0) + n(0)
    data += s("Projects") + n(1) + s("  1Website")
    data += s("Tasks") + n(1) + s("  1Design")
    data += s("Employees") + n(1) + s("  7Ann Smith")
    data += n(0) + n(0) + s("")
    return data


def timecard_table(cards):
    """HOURDESK.DAT with the cards (date YYYYMMDD, employee, client, minutes)."""
    fields = [("WORKDATE", b"D", 8), ("EMPNUM", b"N", 3), ("CUSTCODE", b"N", 3), ("PROJCODE", b"N", 3),
              ("TASKCODE", b"N", 3), ("WORKTIME", b"N", 4), ("IOFLAG", b"N", 1), ("NOTES", b"M", 10)]
    head = struct.pack("<B3BIHH20x", 0x83, 126, 12, 20, len(cards), 290, 36)
    for name, kind, width in fields:
        head += name.encode().ljust(11, b"\0") + kind + b"\0" * 4 + bytes([width, 0]) + b"\0" * 14
    head += b"\r\0"
    body = b""
    for date, employee, client, minutes in cards:
        body += b" " + ("%s%03d%03d%03d%03d%04d0" % (date, employee, client, 1, 1, minutes)).encode() + b"\0" * 10
    return head + body + b"\x1a"


class Session:
    def __init__(self, program, work):
        self.program = program
        self.work = work
        self.sock = os.path.join(work, "tmux.sock")
        self.conf = os.path.join(work, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set-option -g status off\nset-option -g remain-on-exit on\n")
        self.screen = ""

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.sock] + list(args), check=check,
                              capture_output=True, text=True)

    def start(self):
        self.tmux("kill-session", "-t", "hd", check=False)
        status = os.path.join(self.work, "status")
        if os.path.exists(status):
            os.remove(status)
        run = os.path.join(self.work, "run")
        self.tmux("-f", self.conf, "new-session", "-d", "-s", "hd", "-x", "80", "-y", "25",
                  "-c", run, "-e", "TERM=tmux-256color", "-e", "ESCDELAY=25",
                  "'%s'; echo $? >'%s'" % (self.program, status))

    def capture(self):
        out = self.tmux("capture-pane", "-p", "-t", "hd", check=False).stdout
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
    work = tempfile.mkdtemp()
    session = Session(program, work)
    run = os.path.join(work, "run")
    try:
        os.mkdir(run)
        with open(os.path.join(run, "HOURDESK.TBL"), "wb") as f:
            f.write(tables_file())
        with open(os.path.join(run, "HOURDESK.DAT"), "wb") as f:
            f.write(timecard_table([("20261201", 7, 1, 90), ("20261202", 7, 2, 45), ("20261203", 7, 1, 30)]))

        session.start()
        deadline = time.time() + 20
        answered = set()
        while "H O U R D E S K" not in session.screen:
            if time.time() > deadline:
                fail(session, "no title screen")
            for question in ("REBUILD THE INDEX FILES NOW? (Y/N)", "OK TO CREATE ONE? (Y/N)"):
                if question in session.screen and question not in answered:
                    session.keys("y")
                    answered.add(question)
            if "any key" in session.screen.lower() and "keyed" not in answered:
                session.keys("Enter")
                answered.add("keyed")
            time.sleep(0.05)
            session.capture()

        session.keys("r")
        session.wait_for("REPORT SCREEN")
        session.wait_for("ALL")
        session.keys("F3")
        session.wait_for("SELECT SCREEN")
        session.keys("Right")
        session.keys("Space")
        session.wait_for("  Acme")
        rows = session.capture()
        if not any("\u25ba Zeta" in r for r in rows) or any("\u25ba Acme" in r for r in rows):
            fail(session, "Acme is not the one item unmarked")
        session.keys("F2")
        session.wait_for("SOME")
        # SUBTOTAL: Clients.
        session.keys("Tab")
        session.keys("Tab")
        session.keys("Right")
        session.keys("Right")
        session.keys("Right")
        session.keys("Enter")
        session.wait_for("CLIENTS")
        session.keys("F2")
        session.wait_for("REPORT DESTINATION SELECTION SCREEN")
        session.keys("d")
        session.wait_for("Enter filename to write report to:")
        session.text("rep.txt")
        session.keys("Enter")
        session.wait_for("Press any key to continue")
        with open(os.path.join(run, "rep.txt"), "rb") as f:
            text = f.read().decode("cp437")
        lines = text.split("\r\n")
        if " GRAND TOTAL ===>   0.75 hrs" not in lines:
            fail(session, "no grand total in the file: %r" % text)
        if not any(l.startswith(" Zeta") and l.endswith("0.75 hrs") for l in lines):
            fail(session, "no Zeta line in the file: %r" % text)
        if any(l.startswith(" Acme") for l in lines):
            fail(session, "Acme is in the file: %r" % text)
        if not text.endswith(" --- End of report ---\r\n\f"):
            fail(session, "the file does not end with the end line and a form feed")
        session.keys("x")
        session.wait_for("REPORT DESTINATION SELECTION SCREEN")
        session.keys("s")
        session.wait_for("--- End of report ---")
        session.wait_for("GRAND TOTAL ===>   0.75 hrs")
        session.wait_for("Selected SOME timecards from 1ST CARD through LAST CARD")
        session.keys("x")
        session.wait_for("REPORT DESTINATION SELECTION SCREEN")
        session.keys("Escape")
        session.wait_for("REPORT SCREEN")
        session.keys("Escape")
        session.wait_for("H O U R D E S K")
        for name in ("RPT1.NDX", "RPT2.NDX"):
            if os.path.exists(os.path.join(run, name)):
                fail(session, "%s was left behind" % name)
        session.keys("q")
        if session.wait_exit() != 0:
            fail(session, "the program did not end with status 0")
        print("ok")
    finally:
        session.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
