#!/usr/bin/env bash
# Start-up errors in a real terminal: the line printed before the program
# ends must be readable while it runs and stay on the screen afterwards,
# even when nothing has cleared the screen yet.
#  - a configuration line without '=': its message, exit status 0;
#  - a tables file cut short: the end-of-file message, exit status 1;
#  - a DATA or SYSTEM folder that does not exist: the message names the
#    folder, exit status 1, and no file is left behind.
# Usage: start_up_errors_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# Runs the program in folder $1 until it ends; prints its exit status.
run_in() {
  start_program "$1"
  wait_exit >/dev/null
  capture
  cat "$work/status"
}

# A configuration line without '='.
mkdir "$work/ini"
printf 'DATA=.\r\nno equals sign\r\n' >"$work/ini/HOURDESK.INI"
status=$(run_in "$work/ini")
[[ "$status" == 0 ]] || fail "exit status $status after a bad configuration line"
grep -qF "INVALID LINE ITEM IN .INI FILE:" "$screen" || fail "bad-line message not visible"
grep -qF "  Line='no equals sign'" "$screen" || fail "the bad line not shown"

# A tables file that ends inside its first list.
mkdir "$work/tbl"
printf '!HDV2.6\x00Clients\x00\x01\x00  1Acme' >"$work/tbl/HOURDESK.TBL"
status=$(run_in "$work/tbl")
[[ "$status" == 1 ]] || fail "exit status $status after a truncated tables file"
grep -qF "ERROR: END OF TABLE FILE" "$screen" || fail "end-of-file message not visible"
# A DATA folder that does not exist: refused before anything is asked.
mkdir "$work/nodata"
printf 'DATA=%s/missing/\r\n' "$work/nodata" >"$work/nodata/HOURDESK.INI"
status=$(run_in "$work/nodata")
[[ "$status" == 1 ]] || fail "exit status $status with a missing DATA folder"
grep -qF "UNABLE TO CREATE TIMECARD DATABASE IN $work/nodata/missing" "$screen" || fail "DATA folder not named"
[[ "$(ls "$work/nodata")" == HOURDESK.INI ]] || fail "files left behind: $(ls "$work/nodata")"

# A SYSTEM folder that does not exist: refused once the tables file is to
# be created, before the lists are typed.
mkdir "$work/nosys"
printf 'SYSTEM=%s/missing/\r\n' "$work/nosys" >"$work/nosys/HOURDESK.INI"
start_program "$work/nosys"
wait_for "Do you want to create a new Table File now? (Y/N)"
text y
status=$(wait_exit)
capture
[[ "$status" == 1 ]] || fail "exit status $status with a missing SYSTEM folder"
grep -qF "UNABLE TO CREATE TABLES FILE IN $work/nosys/missing" "$screen" || fail "SYSTEM folder not named"
ls "$work/nosys" | grep -qv -e HOURDESK.INI -e HOURDESK.LCK -e HDREAD.LCK && fail "files left behind: $(ls "$work/nosys")"
echo "PASS"
