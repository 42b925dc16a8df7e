#!/usr/bin/python3
"""The view window in a real terminal: a detached tmux session of 80 x 25.

Starts the program in a folder holding only a tables file (one client,
project, task and person), creates the database, adds a card with a note
in the view window, quits, starts the program again and sees the card in
the view with its N marker.
Usage: view_note_tmux_test.py PATH-TO-HOURDESK
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def tables_file():
    """HOURDESK.TBL: one entry per list, no subsets, passwords off."""
    def s(text):
        return text.encode("cp437") + b"\0"

    def n(value):
        return struct.pack("<h", value)

    data = b"!HDV2.6\0"
    data += s("Clients") + n(1) + s("  1Acme") + n(0) + n(0)
    data += s("Projects") + n(1) + s("  1Website")
    data += s("Tasks") + n(1) + s("  1Design")
    data += s("Employees") + n(1) + s("  7Ann Smith")
    data += n(0) + n(0) + s("")
    return data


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
    try:
        os.mkdir(os.path.join(work, "run"))
        with open(os.path.join(work, "run", "HOURDESK.TBL"), "wb") as f:
            f.write(tables_file())

        session.start()
        session.wait_for("OK TO CREATE ONE? (Y/N)")
        session.keys("y")
        session.wait_for("H O U R D E S K")
        session.keys("Enter")
        session.wait_for("THERE ARE NO TIMECARDS IN THE DATABASE")
        session.keys("a")
        # One client, project and task: the popups take them at once and
        # the form lands on TIME.
        session.wait_for("Time formats:")
        session.text("1:30")
        session.keys("Enter")
        session.wait_for("Timecard Note:")
        session.text("call the client")
        # PgDn twice leaves the note editor for DATE, empty on an empty stack.
        session.keys("PgDn")
        session.keys("PgDn")
        session.wait_for("Date formats:")
        session.text("t")
        session.keys("Enter")
        session.wait_for("Time formats:")
        session.keys("F2")
        session.wait_for("CARD# 2 of 2")
        session.keys("Escape")
        session.wait_for("CARD# 1 of 1")
        session.keys("Escape")
        session.wait_for("H O U R D E S K")
        session.keys("q")
        if session.wait_exit() != 0:
            fail(session, "first run did not end with status 0")

        session.start()
        session.wait_for("H O U R D E S K")
        session.keys("Enter")
        session.wait_for("CARD# 1 of 1")
        rows = session.capture()
        row = rows[5]
        if not row[1:2] == "N":
            fail(session, "no N marker in row 5: %r" % row)
        if "Acme" not in row or "1:30" not in row:
            fail(session, "the card is not in row 5: %r" % row)
        session.keys("Escape")
        session.wait_for("H O U R D E S K")
        session.keys("q")
        if session.wait_exit() != 0:
            fail(session, "second run did not end with status 0")
        print("ok")
    finally:
        session.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
