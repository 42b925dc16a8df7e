#!/usr/bin/python3
"""The timesheet page of `hourdesk report --format html` in a real browser
(Debian's chromium, headless, with a profile folder of its own):
  - the DOM's grand total and group figures (hours, billed hours, amounts)
    equal the csv report's of the same criteria;
  - the chart has one bar group per week of the range with work (per day
    for a range of at most 31 days);
  - a client named with a <script> element shows the name as text and runs
    nothing;
  - printed to PDF, the page's text holds the grand total.
Without chromium (or pdftotext) the test is skipped with a message, and
fails when CI is set.

Usage: timesheet_html_test.py PATH-TO-HOURDESK
"""
import csv
import datetime
import html.parser
import io
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lib"))
import hd_fixture  # noqa: E402

SKIP = 77
SCRIPT_NAME = "<script>x=1</script>&Co"  # a name is at most 24 characters


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def missing(tool):
    message = "%s is not installed (scripts/install-deps installs it)" % tool
    if os.environ.get("CI"):
        fail(message + "; CI is set: the browser test must run")
    print("SKIP: " + message)
    sys.exit(SKIP)


def browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    missing("chromium")


def run_browser(chromium, work, *args):
    profile = tempfile.mkdtemp(dir=work, prefix="profile-")
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # the sandbox refuses to start as root
    try:
        done = subprocess.run([chromium] + flags + list(args), capture_output=True, timeout=180)
    except subprocess.TimeoutExpired:
        fail("chromium did not finish within 180 s: " + " ".join(args))
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return done


class Page(html.parser.HTMLParser):
    """The parts of the dumped DOM the test reads."""

    def __init__(self):
        super().__init__()
        self.rows = []          # (class, {cell class: text}, header text) of table.report
        self.buckets = []       # data-start of each <g class="bucket">
        self.scripts = 0
        self.title = ""
        self._table = None
        self._row = None
        self._cell = None
        self._text = []
        self._in_title = False
        self._svg = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script":
            self.scripts += 1
        if tag == "svg":
            self._svg += 1
        if tag == "title" and not self._svg:
            self._in_title = True
        if tag == "table":
            self._table = a.get("class", "")
        if tag == "tr" and self._table == "report":
            self._row = (a.get("class", ""), {}, [])
        if tag in ("td", "th") and self._row is not None:
            self._cell = a.get("class", "") if tag == "td" else "header"
            self._text = []
        if tag == "g" and "bucket" in a.get("class", "").split():
            self.buckets.append(a.get("data-start"))

    def handle_endtag(self, tag):
        if tag == "svg":
            self._svg -= 1
        if tag == "title":
            self._in_title = False
        if tag in ("td", "th") and self._row is not None and self._cell is not None:
            text = "".join(self._text).strip()
            if self._cell == "header":
                self._row[2].append(text)
            else:
                for c in self._cell.split():
                    self._row[1][c] = text
            self._cell = None
        if tag == "tr" and self._row is not None:
            self.rows.append(self._row)
            self._row = None
        if tag == "table":
            self._table = None

    def handle_data(self, data):
        if self._in_title:
            self.title += data
        if self._cell is not None:
            self._text.append(data)


def hourdesk(program, folder, *args):
    done = subprocess.run([program] + list(args), cwd=folder, capture_output=True)
    if done.returncode != 0:
        fail("hourdesk %s: status %d: %s" % (" ".join(args), done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout.decode()


def weeks_with_work(dates):
    days = sorted(datetime.date.fromisoformat(d) for d in dates)
    monday = days[0] - datetime.timedelta(days=days[0].weekday())
    count = 0
    while monday <= days[-1]:
        count += 1
        monday += datetime.timedelta(days=7)
    return count


def check_page(program, chromium, folder, work, criteria, expect_buckets):
    report = hourdesk(program, folder, "report", "--billing", *criteria, "--format", "csv")
    rows = list(csv.reader(io.StringIO(report)))
    head, body = rows[0], rows[1:]
    col = {name: i for i, name in enumerate(head)}
    page_file = os.path.join(work, "page.html")
    hourdesk(program, folder, "report", "--billing", *criteria, "--format", "html", "-o", page_file)
    with open(page_file, encoding="utf-8") as f:
        source = f.read()
    for far in ("http://", "https://", "src=", "@import", "@font-face", "<link"):
        if far in source.replace('xmlns="http://www.w3.org/2000/svg"', ""):
            fail("the page reaches outside itself (%s)" % far)

    done = run_browser(chromium, work, "--dump-dom", "file://" + page_file)
    if done.returncode != 0 or not done.stdout:
        fail("chromium --dump-dom failed: " + done.stderr.decode(errors="replace")[-2000:])
    page = Page()
    page.feed(done.stdout.decode())

    # Rows of the page against rows of the csv, in the same order.
    csv_rows = [r for r in body if r[col["kind"]] in ("total", "group")]
    page_rows = [r for r in page.rows if (r[0].split() or [""])[0] in ("total", "group")]
    if len(csv_rows) != len(page_rows):
        fail("%d rows in the csv, %d on the page" % (len(csv_rows), len(page_rows)))
    for c, (klass, cells, _) in zip(csv_rows, page_rows):
        for csv_name, cell in (("hours", "hours"), ("amount", "amount"), ("count", "count")):
            if cells.get(cell) != c[col[csv_name]]:
                fail("%s %s: page %r, csv %r" % (klass, csv_name, cells.get(cell), c[col[csv_name]]))
        billed = "%.2f" % (int(c[col["billed_minutes"]]) / 60)
        if cells.get("billed") != billed:
            fail("%s billed hours: page %r, csv %r" % (klass, cells.get("billed"), billed))
    if len(page.buckets) != expect_buckets:
        fail("%d bar groups in the chart, %d expected" % (len(page.buckets), expect_buckets))
    return page, body[0][col["amount"]], page_file


def main():
    program = os.path.realpath(sys.argv[1])
    chromium = browser()
    if not shutil.which("pdftotext"):
        missing("pdftotext")
    work = tempfile.mkdtemp(prefix="hd-timesheet-")
    try:
        folder = os.path.join(work, "data")
        os.mkdir(folder)
        clients = ["Café Müller", SCRIPT_NAME, 'The "Best" Co']
        hd_fixture.write_folder(folder, 400, clients=clients)
        hourdesk(program, folder, "check", "--repair")
        with open(os.path.join(folder, "HOURDESK.RAT"), "w", encoding="utf-8") as f:
            f.write("CURRENCY=EUR\nclient=1; rate=120.00; round=up 15\nclient=2; rate=87.13; round=nearest 6\n"
                    "client=3; person=8; rate=99.99\n")

        # A half year: one bar group per week with work.
        criteria = ["--by", "client,employee", "--from", "2025-01-01", "--to", "2025-06-30"]
        dates = [r["date"] for r in csv.DictReader(io.StringIO(hourdesk(program, folder, "cards", "--all", "--from",
                                                                         "2025-01-01", "--to", "2025-06-30")))]
        page, total, page_file = check_page(program, chromium, folder, work, criteria, weeks_with_work(dates))
        if page.scripts:
            fail("a client's name ran as a script")
        names = [r[2][0] for r in page.rows if r[0].startswith("group level-0")]
        if not any(SCRIPT_NAME in n for n in names):
            fail("the client's name is not shown as text: %r" % names)

        # Printed on Letter (the browser's default here) and on A4, the
        # page's text holds the grand total.
        with open(page_file, encoding="utf-8") as f:
            a4_source = f.read().replace("<style>", "<style>@page{size:A4}", 1)
        a4_file = os.path.join(work, "page-a4.html")
        with open(a4_file, "w", encoding="utf-8") as f:
            f.write(a4_source)
        for name, source, size in (("letter", page_file, "(letter)"), ("a4", a4_file, "(A4)")):
            pdf = os.path.join(work, name + ".pdf")
            done = run_browser(chromium, work, "--no-pdf-header-footer", "--print-to-pdf=" + pdf, "file://" + source)
            if not os.path.exists(pdf):
                fail("chromium wrote no PDF: " + done.stderr.decode(errors="replace")[-2000:])
            info = subprocess.run(["pdfinfo", pdf], capture_output=True).stdout.decode()
            if size not in info:
                fail("%s: the PDF's page is not %s: %s" % (name, size, info))
            text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True).stdout.decode()
            if total not in text or "Grand total" not in text:
                fail("%s: the PDF's text lacks the grand total %s" % (name, total))

        # Twenty days: one bar group per day of the range, empty days too.
        check_page(program, chromium, folder, work, ["--by", "employee", "--from", "2025-03-01", "--to",
                                                     "2025-03-20"], 20)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
