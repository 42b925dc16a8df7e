#!/usr/bin/env bash
# The commands for scripts against a data folder written by
# tests/lib/hd_fixture.py:
#  - check on a folder without indexes finds them missing; --repair builds
#    them, keeps a dated copy of the files and leaves a sound folder;
#  - cards: the csv read back by Python's csv module gives every card with
#    its note and its accented letters; json is one document; without --all
#    only the last person's cards;
#  - bad arguments: one line on standard error naming the argument, status 2,
#    nothing on standard output; output that cannot be written gives status 1;
#  - passwords on: --all is refused without a terminal and accepted with
#    the administrator's password typed (not echoed) in a real terminal;
#  - the timer: shown with its forgotten-timer warning; the full-screen
#    program shows the notice at start-up; while it runs, `timer stop` is
#    refused with the lock's message and changes nothing, `cards` still
#    reads and so does `report`; after Quit `timer stop` adds the time to
#    the card.
#  - report -o through a link, into a named pipe and into standard output;
#    a report file that cannot be written leaves the old file as it was;
#  - the conventions: -o -, -h, shortened options, a mistyped command word,
#    HOURDESK_INI from another folder and a folder without data.
# Usage: commands_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
here=$(dirname "${BASH_SOURCE[0]}")
fixture="$(realpath "$here/lib/hd_fixture.py")"
source "$here/lib/tmux.sh"

hd() { (cd "$folder" && "$program" "$@"); }

# ---- check and repair ----------------------------------------------------
folder="$work/data"
mkdir "$folder"
python3 "$fixture" "$folder"
set +e
hd check >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || fail "check without indexes: status $status"
grep -qF "HD_DATE.NDX: missing" "$work/out" || fail "missing index not named: $(cat "$work/out")"
hd check --repair >"$work/out" 2>"$work/err" || fail "repair failed: $(cat "$work/out" "$work/err")"
grep -qF "no problems found: 5 timecards" "$work/out" || fail "repair did not end sound: $(cat "$work/out")"
backup=$(ls -d "$folder"/REPAIR-* | head -n 1)
for f in HOURDESK.DAT HOURDESK.NTS HOURDESK.TBL LASTEMP.\$\$\$; do
  cmp -s "$folder/$f" "$backup/$f" || fail "backup copy of $f differs"
done
hd check >"$work/out" || fail "check after repair: $(cat "$work/out")"

# ---- cards ------------------------------------------------------------------
hd cards --all --erased --format csv >"$work/all.csv"
hd cards --all --format json >"$work/all.json"
hd cards --format csv >"$work/mine.csv"
python3 - "$fixture" "$work" <<'PY' || fail "cards round trip"
import csv, importlib.util, json, sys
spec = importlib.util.spec_from_file_location("hd_fixture", sys.argv[1])
fx = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fx)
import tempfile
cards = fx.write_folder(tempfile.mkdtemp(), 0)
work = sys.argv[2]
with open(work + "/all.csv", newline="", encoding="utf-8") as f:
    rows = list(csv.DictReader(f))
want = sorted(cards, key=lambda c: (c[0], c[1]))
assert len(rows) == len(want), (len(rows), len(want))
for row, card in zip(rows, want):
    date, pid, c, p, t, minutes, io, erased, lines = card
    assert row["date"] == "%s-%s-%s" % (date[:4], date[4:6], date[6:]), row
    assert int(row["employee_id"]) == pid and int(row["client_code"]) == c, row
    assert int(row["minutes"]) == minutes and row["erased"] == ("1" if erased else "0"), row
    assert row["note"] == "\n".join(lines), (row["note"], lines)
byid = {int(r["employee_id"]): r["employee"] for r in rows}
assert byid[7] == "Zoë Ångström", byid
assert any(r["client"] == "Acme, Inc." for r in rows) and any(r["client"] == 'The "Best" Co' for r in rows)
doc = json.load(open(work + "/all.json", encoding="utf-8"))["cards"]
assert len(doc) == len([c for c in cards if not c[7]]), len(doc)
assert sum(d["minutes"] for d in doc) == sum(c[5] for c in cards if not c[7])
with open(work + "/mine.csv", newline="", encoding="utf-8") as f:
    mine = list(csv.DictReader(f))
assert {int(r["employee_id"]) for r in mine} == {7} and len(mine) == 2, mine
PY
# Dates as the entry form takes them and as ISO 8601 give the same range.
[[ "$(hd cards --all --from 2026-12-02 --to 2026-12-03 | wc -l)" == 3 ]] || fail "ISO date range"
[[ "$(hd cards --all --from 12/02/26 --to 12/3/26 | wc -l)" == 3 ]] || fail "MM/DD/YY date range"

# ---- bad arguments -------------------------------------------------------------
while IFS='|' read -r args named; do
  set +e
  # shellcheck disable=SC2086
  hd $args >"$work/out" 2>"$work/err"
  status=$?
  set -e
  [[ $status == 2 ]] || fail "'$args': status $status"
  [[ ! -s "$work/out" ]] || fail "'$args' wrote to standard output"
  [[ $(wc -l <"$work/err") == 1 ]] || fail "'$args': not one line: $(cat "$work/err")"
  grep -qF -- "$named" "$work/err" || fail "'$args' does not name $named: $(cat "$work/err")"
done <<'CASES'
cards --bogus|--bogus
cards --format xml|xml
cards --from 13/45/26|13/45/26
cards --from|--from
cards --person abc|abc
check --repair=yes|--repair
check everything|everything
timer begin|begin
add --date T --client 1 --project 1 --task 1|--time
add --date 13/45/26|13/45/26
report --by employee,weekday|weekday
report --by task,task|task
report --times hours|hours
report --clients 9|9
report --format pdf|pdf
report -x|-x
timer stop now|now
CASES
# Output that cannot be written is a failure, never a success: status 1 and
# one line on standard error.
while read -r args; do
  set +e
  # shellcheck disable=SC2086
  hd $args >/dev/full 2>"$work/err"
  status=$?
  set -e
  [[ $status == 1 ]] || fail "'$args' into a full disk: status $status"
  grep -qF "cannot write" "$work/err" || fail "'$args' into a full disk: $(cat "$work/err")"
done <<'CASES'
cards --all
report --by client --format json
check
report --help
--help
--version
CASES
# -o into what is not a plain file: a link keeps being a link and its file
# gets the report; a named pipe and the standard output (as /proc/self/fd/1)
# are written to, never replaced.
hd report --by client --format csv >"$work/want.csv"
mkdir "$work/elsewhere"
ln -s "$work/elsewhere/report.csv" "$work/link.csv"
hd report --by client --format csv -o "$work/link.csv" || fail "-o through a link: status $?"
[[ -L "$work/link.csv" ]] || fail "-o replaced the link by a file"
cmp -s "$work/want.csv" "$work/elsewhere/report.csv" || fail "-o through a link: the linked file lacks the report"
mkfifo "$work/fifo"
cat "$work/fifo" >"$work/from-fifo" &
reader=$!
hd report --by client --format csv -o "$work/fifo" || {
  : >"$work/fifo"
  fail "-o into a named pipe: status $?"
}
wait "$reader"
[[ -p "$work/fifo" ]] || fail "-o replaced the named pipe by a file"
cmp -s "$work/want.csv" "$work/from-fifo" || fail "-o into a named pipe: the reader got $(cat "$work/from-fifo")"
hd report --by client --format csv -o /proc/self/fd/1 | cat >"$work/from-stdout" || fail "-o /proc/self/fd/1: status"
cmp -s "$work/want.csv" "$work/from-stdout" || fail "-o /proc/self/fd/1: $(cat "$work/from-stdout")"
# A report file that cannot be written whole (a file size limit of 1 KB)
# fails with its message and leaves the file that was there as it was,
# with no partial or temporary file beside it.
mkdir "$work/limited"
echo "before" >"$work/limited/report.txt"
set +e
(
  trap '' XFSZ
  ulimit -f 1
  hd report --by client --format html -o "$work/limited/report.txt"
) 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || fail "-o past the file size limit: status $status"
grep -qF "cannot write" "$work/err" || fail "-o past the file size limit: $(cat "$work/err")"
[[ $(cat "$work/limited/report.txt") == before ]] || fail "-o past the file size limit changed the file"
[[ $(ls "$work/limited") == report.txt ]] || fail "-o past the file size limit left $(ls "$work/limited")"
# The help is read whole before grep looks at it: with pipefail, a grep -q
# that stops at its first match fails the pipeline when the writer has
# not finished.
grep -qF "hourdesk COMMAND" <<<"$(hd --help)" || fail "--help lists no commands"
for c in cards check report timer; do
  grep -qE "^  $c " <<<"$(hd --help)" || fail "--help does not list $c"
  grep -qF "Usage: hourdesk $c" <<<"$(hd "$c" --help)" || fail "$c --help"
done

# "-o -", -h and shortened long options are the usual conventions.
hd report --by client --format csv -o - >"$work/from-dash" || fail "-o -: status $?"
cmp -s "$work/want.csv" "$work/from-dash" || fail "-o -: $(cat "$work/from-dash")"
hd report --by client --form csv >"$work/from-prefix" || fail "--form: status $?"
cmp -s "$work/want.csv" "$work/from-prefix" || fail "--form for --format"
grep -qF "hourdesk COMMAND" <<<"$(hd -h)" || fail "-h"
grep -qF "Usage: hourdesk report" <<<"$(hd report -h)" || fail "report -h"

# A slip of a command word is named, unless a file of that name exists (a
# configuration file may have any name: the full-screen program starts and
# refuses here for want of a terminal).
set +e
hd repot --by client >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status == 2 && ! -s "$work/out" ]] || fail "repot: status $status"
[[ "$(cat "$work/err")" == "hourdesk: unknown command 'repot' (did you mean 'report'?)" ]] || fail "repot: $(cat "$work/err")"
touch "$folder/repot"
set +e
hd repot </dev/null >"$work/out" 2>"$work/err"
status=$?
set -e
rm "$folder/repot"
[[ $status == 1 ]] && ! grep -qF "unknown command" "$work/err" || fail "a file named repot: $status $(cat "$work/err")"

# HOURDESK_INI finds the data from any folder; a folder without data says
# so, and so does a HOURDESK_INI that names no file.
printf 'DATA=%s/\r\nSYSTEM=%s/\r\n' "$folder" "$folder" >"$work/elsewhere.ini"
hd cards --all >"$work/here.csv"
(cd "$work/elsewhere" && HOURDESK_INI="$work/elsewhere.ini" "$program" cards --all) >"$work/there.csv" ||
  fail "HOURDESK_INI: status $?"
cmp -s "$work/here.csv" "$work/there.csv" || fail "HOURDESK_INI read other cards"
while IFS='|' read -r ini args said; do
  set +e
  # shellcheck disable=SC2086
  (cd "$work/elsewhere" && HOURDESK_INI="$ini" "$program" $args) >"$work/out" 2>"$work/err"
  status=$?
  set -e
  [[ $status == 1 && ! -s "$work/out" ]] || fail "'$args' in a folder without data: status $status"
  grep -qF -- "$said" "$work/err" || fail "'$args' in a folder without data: $(cat "$work/err")"
done <<CASES
|cards|hourdesk cards: no HOURDESK data in $work/elsewhere (set HOURDESK_INI or --config)
|timer|hourdesk timer: no HOURDESK data in $work/elsewhere (set HOURDESK_INI or --config)
|report|hourdesk report: no HOURDESK data in $work/elsewhere (set HOURDESK_INI or --config)
$work/none.ini|cards|configuration file '$work/none.ini' (named by HOURDESK_INI) not found
CASES
# The full-screen program reads it too: started elsewhere, it holds the
# data folder's lock.
tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s hd -x 80 -y 25 -c "$work/elsewhere" \
  -e TERM=tmux-256color -e HOURDESK_INI="$work/elsewhere.ini" "$(pane_line "'$program'" "$work/status")"
wait_for "The Personal Timecard Manager"
set +e
hd timer stop >/dev/null 2>"$work/err"
set -e
grep -qF "HOURDESK IS ALREADY RUNNING ON THESE FILES" "$work/err" || fail "HOURDESK_INI not read by the program"
keys q
wait_exit >/dev/null
tmux -S "$sock" kill-session -t hd
rm -f "$work/status"
[[ ! -e "$work/elsewhere/HOURDESK.DAT" ]] || fail "the program made a database in the folder it started in"

# ---- passwords on ----------------------------------------------------------------
pw="$work/pw"
mkdir "$pw"
python3 "$fixture" "$pw" --passwords s3cret
set +e
(cd "$pw" && setsid -w "$program" cards --all) >"$work/out" 2>"$work/err" </dev/null
status=$?
set -e
[[ $status == 1 ]] || fail "--all without a terminal: status $status"
grep -qF "no terminal" "$work/err" || fail "refusal not explained: $(cat "$work/err")"
[[ ! -s "$work/out" ]] || fail "cards listed without the password"
tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s hd -x 80 -y 25 -c "$pw" \
  -e TERM=tmux-256color "$(pane_line "'$program' cards --all >'$work/pw.csv'" "$work/status")"
wait_for "(administrator):"
text "S3CRET"
keys Enter
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "cards --all with the password: status $status"
capture
grep -qiF "s3cret" "$screen" && fail "the password was echoed"
[[ "$(wc -l <"$work/pw.csv")" -ge 5 ]] || fail "not every card listed after the password"

# ---- the timer and the lock --------------------------------------------------------
tm="$work/timer"
mkdir "$tm"
python3 "$fixture" "$tm" --timer 1:40000
folder="$tm"
hd check --repair >/dev/null
hd timer >"$work/out" 2>"$work/err" || fail "timer: status $?"
grep -qE "^2026-12-01  Café Müller / Website / Design  11:0[67]$" "$work/out" || fail "timer line: $(cat "$work/out")"
grep -qF "THE TIMER HAS BEEN RUNNING FOR 11:" "$work/err" || fail "no forgotten-timer warning"
printf 'TIMERWARN=0\r\n' >"$tm/HOURDESK.INI"
hd timer >/dev/null 2>"$work/err"
[[ ! -s "$work/err" ]] || fail "warning with TIMERWARN=0"
printf 'TIMERWARN=10\r\n' >"$tm/HOURDESK.INI"

cp "$tm/TIMER.\$\$\$" "$work/timer.before"
cp "$tm/HOURDESK.DAT" "$work/table.before"
hd cards --all >"$work/cards.before"
hd report --by employee,client --format csv >"$work/report.before"
start_program "$tm"
wait_for "THE TIMER HAS BEEN RUNNING FOR 11:"
set +e
hd timer stop >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || fail "timer stop while the program runs: status $status"
grep -qE "^HOURDESK IS ALREADY RUNNING ON THESE FILES \(PROCESS [0-9]+\)$" "$work/err" || fail "lock message: $(cat "$work/err")"
cmp -s "$tm/TIMER.\$\$\$" "$work/timer.before" || fail "the timer file changed"
cmp -s "$tm/HOURDESK.DAT" "$work/table.before" || fail "the table changed"
hd cards --all >"$work/cards.during" || fail "cards could not read while the program runs"
cmp -s "$work/cards.before" "$work/cards.during" || fail "cards read other cards while the program runs"
hd report --by employee,client --format csv >"$work/report.during" || fail "report could not read while the program runs"
cmp -s "$work/report.before" "$work/report.during" || fail "report read other cards while the program runs"
# add and timer start write, so they are refused too, and write nothing.
for args in "add --date T --client 1 --project 1 --task 1 --time 5" "timer start --card 2"; do
  set +e
  # shellcheck disable=SC2086
  hd $args >"$work/out" 2>"$work/err"
  status=$?
  set -e
  [[ $status == 1 && ! -s "$work/out" ]] || fail "$args while the program runs: status $status"
  grep -qF "HOURDESK IS ALREADY RUNNING ON THESE FILES" "$work/err" || fail "$args: $(cat "$work/err")"
done
cmp -s "$tm/HOURDESK.DAT" "$work/table.before" || fail "add changed the table while the program runs"
keys x
wait_for "The Personal Timecard Manager"
keys q
wait_exit >/dev/null
hd timer stop >"$work/out" || fail "timer stop after the program ended"
grep -qF "added, the card holds" "$work/out" || fail "stop line: $(cat "$work/out")"
set +e
hd timer >"$work/out"
status=$?
set -e
[[ $status == 1 && ! -s "$work/out" ]] || fail "timer after stop: $status $(cat "$work/out")"
minutes=$(hd cards --format csv | awk -F, 'NR == 2 { print $11 }')
((minutes >= 90 + 666)) || fail "the card holds $minutes minutes"
hd check >/dev/null || fail "check after the stop"

# Cards that add and timer start write read back with an independent
# dBASE reader, their notes included.
hd add --date 2026-12-24 --client "acme" --project Web --task des --time 1.25 \
  --note "Zoë called" --note "second line" >"$work/added" || fail "add: status $?"
hd timer start --client "the" --project led --task Cod >/dev/null || fail "timer start: status $?"
hd timer stop >/dev/null || fail "timer stop after timer start"
hd check >/dev/null || fail "check after add and timer start"
/usr/bin/python3 - "$tm" "$(head -n 1 "$work/added" | cut -d, -f1)" <<'PY' || fail "the added cards read back"
import datetime, sys
from dbfread import DBF
folder, added = sys.argv[1], int(sys.argv[2])
rows = list(DBF(folder + "/HOURDESK.DAT", encoding="cp437", char_decode_errors="strict", ignore_missing_memofile=True,
                load=True))
# dbfread leaves erased records out; the added card is the only one of its day.
assert len(rows) + len(DBF(folder + "/HOURDESK.DAT", encoding="cp437", ignore_missing_memofile=True, load=True).deleted) >= added
(card,) = [r for r in rows if str(r["WORKDATE"]) == "2026-12-24"]
assert (int(card["EMPNUM"]), int(card["CUSTCODE"]), int(card["PROJCODE"]), int(card["TASKCODE"]),
        int(card["WORKTIME"])) == (7, 2, 1, 1, 75), card
timed = rows[-1]
assert str(timed["WORKDATE"]).replace("-", "") == datetime.date.today().strftime("%Y%m%d"), timed
assert (int(timed["CUSTCODE"]), int(timed["PROJCODE"]), int(timed["TASKCODE"])) == (3, 2, 2), timed
PY
hd cards --from 2026-12-24 --to 2026-12-24 --format json | python3 -c '
import json, sys
cards = json.load(sys.stdin)["cards"]
assert len(cards) == 1 and cards[0]["note"] == "Zoë called\nsecond line", cards' || fail "the added note"
echo "PASS"
