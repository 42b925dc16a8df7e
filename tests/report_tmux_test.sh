#!/usr/bin/env bash
# Reports in a real terminal: a detached tmux session of 80 x 25.
# Starts the program in a folder holding a tables file (clients Acme and
# Zeta) and a timecard table of three cards without indexes (start-up
# rebuilds them), opens Reports with R, marks Acme off on the SELECT SCREEN,
# asks for client subtotals, writes the report to a disk file and then to
# the screen, and checks the file, the screen and that the work indexes are
# gone.
# Usage: report_tmux_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

run="$work/run"
mkdir "$run"
# HOURDESK.TBL: two clients, one project, task and person, passwords off.
{
  printf '!HDV2.6\x00'
  printf 'Clients\x00\x02\x00  1Acme\x00\x00\x00\x00\x00  2Zeta\x00\x00\x00\x00\x00'
  printf 'Projects\x00\x01\x00  1Website\x00'
  printf 'Tasks\x00\x01\x00  1Design\x00'
  printf 'Employees\x00\x01\x00  7Ann Smith\x00'
  printf '\x00\x00\x00\x00\x00'
} >"$run/HOURDESK.TBL"

# HOURDESK.DAT with three cards of person 7 (date, client, minutes): the
# header (version 0x83, 12/20/26, 3 records, header 290, record 36 bytes),
# the eight field descriptors, the records, the end mark.
nuls() { head -c "$1" /dev/zero; }
{
  printf '\x83\x7e\x0c\x14\x03\x00\x00\x00\x22\x01\x24\x00'
  nuls 20
  for field in WORKDATE:D:8 EMPNUM:N:3 CUSTCODE:N:3 PROJCODE:N:3 TASKCODE:N:3 WORKTIME:N:4 IOFLAG:N:1 NOTES:M:10; do
    IFS=: read -r name kind width <<<"$field"
    printf '%s' "$name"
    nuls $((11 - ${#name}))
    printf '%s' "$kind"
    nuls 4
    printf "\\x$(printf %02x "$width")\\x00"
    nuls 14
  done
  printf '\r\x00'
  for card in 20261201:1:90 20261202:2:45 20261203:1:30; do
    IFS=: read -r date client minutes <<<"$card"
    printf ' %s%03d%03d%03d%03d%04d0' "$date" 7 "$client" 1 1 "$minutes"
    nuls 10
  done
  printf '\x1a'
} >"$run/HOURDESK.DAT"
[[ $(stat -c %s "$run/HOURDESK.DAT") == $((290 + 3 * 36 + 1)) ]] || fail "HOURDESK.DAT not built right"

start_program "$run"
# Start-up rebuilds the indexes and creates the notes file: answer its
# questions until the title screen shows.
deadline=$((SECONDS + 30))
answered=""
capture
until grep -qF "H O U R D E S K" "$screen"; do
  ((SECONDS < deadline)) || fail "no title screen"
  for question in "REBUILD THE INDEX FILES NOW? (Y/N)" "OK TO CREATE ONE? (Y/N)"; do
    if grep -qF "$question" "$screen" && [[ "$answered" != *"$question"* ]]; then
      keys y
      answered+="$question;"
    fi
  done
  if grep -qiF "any key" "$screen" && [[ "$answered" != *keyed* ]]; then
    keys Enter
    answered+="keyed;"
  fi
  sleep 0.05
  capture
done

keys r
wait_for "REPORT SCREEN"
wait_for "ALL"
keys F3
wait_for "SELECT SCREEN"
keys Right
keys Space
wait_for "  Acme"
wait_for "► Zeta" "Zeta is not marked"
grep -qF "► Acme" "$screen" && fail "Acme is still marked"
keys F2
wait_for "SOME"
# SUBTOTAL: Clients. A date field clears the keys typed before it takes
# the keyboard, so each Tab waits until the cursor stands in its field.
cursor_on() {
  local row=$(($(grep -n "$1" "$screen" | head -1 | cut -d: -f1) - 1)) deadline=$((SECONDS + 30))
  until [ "$(tmux -S "$sock" display-message -p -t hd '#{cursor_y}')" = "$row" ]; do
    ((SECONDS < deadline)) || fail "the cursor never reached $1"
    sleep 0.05
  done
}
cursor_on "FROM-DATE:"
keys Tab
cursor_on "TO-DATE  :"
keys Tab
keys Right
keys Right
keys Right
keys Enter
wait_for "CLIENTS"
keys F2
wait_for "REPORT DESTINATION SELECTION SCREEN"
keys d
wait_for "Enter filename to write report to:"
text "rep.txt"
keys Enter
wait_for "Press any key to continue"
report="$run/rep.txt"
grep -qaxF $' GRAND TOTAL ===>   0.75 hrs\r' "$report" || fail "no grand total in the file: $(cat -A "$report")"
grep -qaE $'^ Zeta.*0\\.75 hrs\r$' "$report" || fail "no Zeta line in the file: $(cat -A "$report")"
grep -qa '^ Acme' "$report" && fail "Acme is in the file: $(cat -A "$report")"
ending=$' --- End of report ---\r\n\f'
[[ "$(tail -c ${#ending} "$report" | od -An -c)" == "$(printf '%s' "$ending" | od -An -c)" ]] ||
  fail "the file does not end with the end line and a form feed"
# A folder with an accented letter: typed in the terminal as UTF-8, shown
# in the field as the page's CP437, the file lands under the folder's
# UTF-8 name.
mkdir "$run/café"
keys x
wait_for "REPORT DESTINATION SELECTION SCREEN"
keys d
wait_for "Enter filename to write report to:"
text "café/r2.txt"
wait_for "café/r2.txt"
keys Enter
wait_for "Press any key to continue"
grep -qaxF $' GRAND TOTAL ===>   0.75 hrs\r' "$run/café/r2.txt" || fail "no report under café/"
keys x
wait_for "REPORT DESTINATION SELECTION SCREEN"
keys s
wait_for "--- End of report ---"
wait_for "GRAND TOTAL ===>   0.75 hrs"
wait_for "Selected SOME timecards from 1ST CARD through LAST CARD"
keys x
wait_for "REPORT DESTINATION SELECTION SCREEN"
keys Escape
wait_for "REPORT SCREEN"
keys Escape
wait_for "H O U R D E S K"
for name in RPT1.NDX RPT2.NDX; do
  [[ ! -e "$run/$name" ]] || fail "$name was left behind"
done
keys q
[[ $(wait_exit) == 0 ]] || fail "the program did not end with status 0"
echo ok
