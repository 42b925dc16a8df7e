#!/usr/bin/python3
"""The csv and json of `hourdesk cards` and `hourdesk report` against the
fields the manual page documents in OUTPUT FORMATS: every field present,
in order, with its type, and the same keys after the categories are
renamed in the tables file (only the labels follow the rename).

Usage: output_schema_test.py PATH-TO-HOURDESK
"""
import csv
import io
import json
import os
import re
import subprocess
import sys
import tempfile

program = os.path.realpath(sys.argv[1])
source = os.environ.get("HD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(source, "tests", "lib"))
import hd_fixture  # noqa: E402

LEVELS = ["date", "employee", "client", "project", "task"]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def documented():
    """The fields of the manual page: {section: [(key, type), ...]}."""
    text = open(os.path.join(source, "data", "hourdesk.1"), encoding="utf-8").read()
    part = text.split(".SH OUTPUT FORMATS", 1)[1].split("\n.SH ", 1)[0]
    sections = {}
    for name, body in re.findall(r"\n\.SS (\w+)\n(.*?)(?=\n\.SS |\Z)", part, re.S):
        fields = []
        lines = body.split("\n")
        for i, line in enumerate(lines):
            if line != ".TP" or i + 2 >= len(lines):
                continue
            head, what = lines[i + 1], lines[i + 2]
            if head.startswith(".B "):
                kind = what.split(":")[0]
                fields.append((head[3:].strip(), kind))
            elif head.startswith(".BR "):
                # A run of keys "as for timecards".
                fields.extend((k, "as for timecards") for k in re.findall(r"[a-z_]+", head[4:]))
        sections[name] = fields
    return sections


def run(folder, *args):
    done = subprocess.run([program, *args], cwd=folder, capture_output=True)
    if done.returncode != 0:
        fail("%s: status %d: %s" % (" ".join(args), done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout.decode("utf-8")


def check_type(where, key, kind, value):
    ok = {
        "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
        "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
        "string": lambda v: isinstance(v, str),
        "boolean": lambda v: isinstance(v, bool),
    }[kind](value)
    if not ok:
        fail("%s: %s is %r, not %s" % (where, key, value, kind))


def check_csv_cell(where, key, kind, text):
    if text == "" and kind != "string":
        return
    pattern = {"integer": r"-?\d+", "number": r"-?\d+\.\d\d", "boolean": r"[01]", "string": r"(?s).*"}[kind]
    if not re.fullmatch(pattern, text):
        fail("%s: %s is %r, not %s" % (where, key, text, kind))


def outputs(folder, card_fields, report_fields):
    """Checks every output; gives the keys seen and the labels."""
    types = dict(card_fields)
    seen = {}
    # Timecards, csv and json.
    text = run(folder, "cards", "--all", "--erased", "--format", "csv")
    rows = list(csv.reader(io.StringIO(text, newline="")))
    if rows[0] != [k for k, _ in card_fields]:
        fail("cards csv heading %r" % rows[0])
    for row in rows[1:]:
        for key, cell in zip(rows[0], row):
            check_csv_cell("cards csv", key, types[key], cell)
    seen["cards csv"] = rows[0]
    doc = json.loads(run(folder, "cards", "--all", "--erased", "--format", "json"))
    if list(doc) != ["schema", "labels", "cards"] or doc["schema"] != 1 or list(doc["labels"]) != LEVELS:
        fail("cards json document %r" % list(doc))
    if not doc["cards"]:
        fail("cards json lists no card")
    for card in doc["cards"]:
        if list(card) != [k for k, _ in card_fields]:
            fail("cards json keys %r" % list(card))
        for key, value in card.items():
            check_type("cards json", key, types[key], value)
    seen["cards json"] = list(doc["cards"][0])
    labels = doc["labels"]

    # Reports: csv with fixed columns whatever the levels.
    rtypes = {k: (types[k] if t == "as for timecards" else t) for k, t in report_fields}
    for by in ("client,employee", "date,task", "project"):
        text = run(folder, "report", "--by", by, "--notes", "--percent", "--format", "csv")
        rows = list(csv.reader(io.StringIO(text, newline="")))
        if rows[0] != [k for k, _ in report_fields]:
            fail("report csv heading %r" % rows[0])
        kinds = set()
        for row in rows[1:]:
            cells = dict(zip(rows[0], row))
            kinds.add(cells["kind"])
            if cells["kind"] not in ("total", "group", "card") or cells["level"] not in LEVELS + [""]:
                fail("report csv row %r" % row)
            for key, cell in cells.items():
                check_csv_cell("report csv", key, rtypes[key], cell)
        if kinds != {"total", "group", "card"}:
            fail("report csv rows of kinds %r" % kinds)
        seen["report csv " + by] = rows[0]

        doc = json.loads(run(folder, "report", "--by", by, "--notes", "--percent", "--format", "json"))
        want = ["schema", "selected", "from", "to", "levels", "labels", "minutes", "hours", "count", "groups"]
        if list(doc) != want or doc["schema"] != 1 or doc["levels"] != by.split(","):
            fail("report json document %r" % list(doc))
        keys = []

        def walk(group, depth):
            level = by.split(",")[depth]
            code_key = {"date": None, "employee": "employee_id"}.get(level, level + "_code")
            want = ["level", "label"] + ([code_key] if code_key else []) + [level, "minutes", "hours", "count",
                                                                             "percent"]
            inner = "groups" if depth + 1 < len(by.split(",")) else "cards"
            if list(group) != want + [inner] or group["level"] != level or group["label"] != labels[level]:
                fail("report json group %r" % list(group))
            for key in want:
                check_type("report json", key, rtypes.get(key, "string"), group[key])
            keys.append(list(group))
            for child in group[inner]:
                if inner == "groups":
                    walk(child, depth + 1)
                elif list(child) != [k for k, _ in card_fields]:
                    fail("report json card %r" % list(child))

        for group in doc["groups"]:
            walk(group, 0)
        seen["report json " + by] = keys
    return seen, labels


def main():
    sections = documented()
    card_fields = sections.get("Timecards", [])
    report_fields = sections.get("Reports", [])
    if len(card_fields) != 15 or not report_fields:
        fail("the manual page's OUTPUT FORMATS lists %r" % sections)
    with tempfile.TemporaryDirectory() as folder:
        hd_fixture.write_folder(folder, 20)
        subprocess.run([program, "check", "--repair"], cwd=folder, capture_output=True, check=True)
        before, labels = outputs(folder, card_fields, report_fields)
        # Rename the categories: the tables file holds them as NUL-ended texts.
        path = os.path.join(folder, "HOURDESK.TBL")
        data = open(path, "rb").read()
        for old, new in ((b"Clients\0", b"Kunden\0"), (b"Employees\0", b"Consultants\0")):
            if data.count(old) != 1:
                fail("the tables file holds %r %d times" % (old, data.count(old)))
            data = data.replace(old, new)
        open(path, "wb").write(data)
        after, renamed = outputs(folder, card_fields, report_fields)
        if after != before:
            fail("keys changed with the category names")
        if renamed["client"] != "Kunden" or renamed["employee"] != "Consultants" or labels["client"] != "Clients":
            fail("labels %r then %r" % (labels, renamed))
    print("PASS")


main()
