#!/usr/bin/env bash
# A damaged rates file never stops the full-screen program: with
# HOURDESK.RAT full of stray bytes (NULs, escape sequences, bytes that are
# not UTF-8, a line of 100,000 characters) the program starts, a card is
# added in the view window and the program quits as usual; the commands
# name the file's errors with their line numbers and no raw control bytes,
# a report without --billing still runs, and the program starts again and
# shows the card. A named pipe in the file's place is refused at once.
# Usage: rates_file_tmux_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

run="$work/run"
mkdir "$run"
write_tables_file "$run" "  1Acme" "  7Ann Smith"
{
  printf 'CURRENCY=EUR\n'
  printf 'client=Acme; rate=12\x00.50; round=up 15\n'
  printf '\x1b[2J\x1b]0;title\x07client=\xff\xfe; rate=1\r\n'
  head -c 100000 /dev/zero | tr '\0' 'x'
  printf '\nclient=Acme; rate=10\nclient=Acme; rate=11\n'
  head -c 4096 /dev/urandom
} >"$run/HOURDESK.RAT"

start_program "$run"
wait_for "OK TO CREATE ONE? (Y/N)"
keys y
wait_for "H O U R D E S K"
keys Enter
wait_for "THERE ARE NO TIMECARDS IN THE DATABASE"
keys a
wait_for "Time formats:"
text "1:30"
keys Enter
wait_for "Timecard Note:"
keys F2
wait_for "CARD# 2 of 2"
keys Escape
wait_for "CARD# 1 of 1"
keys Escape
wait_for "H O U R D E S K"
keys q
[[ $(wait_exit) == 0 ]] || fail "the program did not end with status 0"

hd() { (cd "$run" && "$program" "$@"); }
set +e
hd rates --check >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || fail "rates --check on a damaged file: status $status"
grep -qE '^[^:]*HOURDESK.RAT:2: bad rate' "$work/out" || fail "line 2 not named: $(head -c 2000 "$work/out")"
grep -qE '^[^:]*HOURDESK.RAT:3: ' "$work/out" || fail "line 3 not named: $(head -c 2000 "$work/out")"
grep -qE '^[^:]*HOURDESK.RAT:6: duplicate rule' "$work/out" || fail "line 6 not named: $(head -c 2000 "$work/out")"
LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$work/out" && fail "control bytes reach the terminal"
set +e
hd report --billing >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status == 1 && ! -s "$work/out" ]] || fail "report --billing on a damaged file: status $status"
hd report >"$work/out" 2>"$work/err" || fail "report without --billing failed: $(cat "$work/err")"
grep -qF "1.50 hrs" "$work/out" || fail "the report lacks the card: $(cat "$work/out")"

rm "$run/HOURDESK.RAT"
mkfifo "$run/HOURDESK.RAT"
set +e
timeout 20 bash -c "cd '$run' && '$program' rates" >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || fail "rates on a named pipe: status $status"
grep -qF "is not a plain file" "$work/err" || fail "the pipe is not named: $(cat "$work/err")"

start_program "$run"
wait_for "H O U R D E S K"
keys Enter
wait_for "CARD# 1 of 1"
wait_for "1:30" "the card is not shown"
keys Escape
wait_for "H O U R D E S K"
keys q
[[ $(wait_exit) == 0 ]] || fail "the second run did not end with status 0"
echo ok
