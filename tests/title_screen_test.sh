#!/usr/bin/env bash
# The program in a real terminal: a detached tmux session of 80 x 25 on a
# private socket. Starts the program in an empty folder, sees the banner
# and the clock ticking, opens the MAIN help with H, leaves it, quits with
# Q, and checks the exit status and that the last screen stays visible.
# Usage: title_screen_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

clock_text() { capture; head -n 1 "$screen" | cut -c 72-80; }

mkdir "$work/run"

# One entry per code list, so that start-up needs no first-use setup.
write_tables_file "$work/run"

start_program "$work/run"
# The first start in the folder creates the timecard database.
deadline=$((SECONDS + 30))
answered=0
capture
until grep -qF "H O U R D E S K" "$screen"; do
  ((SECONDS < deadline)) || fail "no title screen"
  if ((!answered)) && grep -qF "OK TO CREATE ONE? (Y/N)" "$screen"; then
    tmux -S "$sock" send-keys -t hd y
    answered=1
  fi
  sleep 0.05
  capture
done
wait_for "H O U R D E S K"
wait_for "The Personal Timecard Manager"
wait_for "Today is"
for entry in Timecards Reports Utilities Help Quit; do wait_for "$entry" "no menu entry $entry"; done
wait_for "Version 2.6" "no version line"
wait_for "╒════════════════════════════════════════════════════╕" "box drawing not shown as box characters"

# The banner is drawn in colour (yellow on blue).
tmux -S "$sock" capture-pane -p -e -t hd >"$work/colours.txt"
grep "H O U R D E S K" "$work/colours.txt" | grep -q $'\e\\[' || fail "banner without colour"

# The clock on row 0 ticks.
first=$(clock_text)
[[ "$first" =~ [0-9\ ]*:[0-9][0-9]:[0-9][0-9][ap] ]] || fail "no clock on row 0: '$first'"
deadline=$((SECONDS + 30))
while [[ "$(clock_text)" == "$first" ]]; do
  ((SECONDS < deadline)) || fail "clock stuck at $first"
  sleep 0.05
done

# H shows the MAIN help section; any key puts the menu back.
tmux -S "$sock" send-keys -t hd h
wait_for "THE MAIN MENU"
wait_for "Press any key to remove this help screen"
tmux -S "$sock" send-keys -t hd x
wait_gone "THE MAIN MENU"
wait_for "The Personal Timecard Manager"

# Q ends the program with status 0 and the last screen stays readable.
tmux -S "$sock" send-keys -t hd q
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status after Q"
capture
grep -qF "H O U R D E S K" "$screen" || fail "the last screen was not left visible"
grep -qF "Timecards" "$screen" || fail "the menu was not left visible"

# SIGTERM at the idle main menu runs the same orderly end: status 0.
start_program "$work/run"
wait_for "Today is"
kill -TERM "$(program_pid)"
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status after SIGTERM"
capture
grep -qF "The Personal Timecard Manager" "$screen" || fail "the last screen was not left visible after SIGTERM"
echo "PASS"
