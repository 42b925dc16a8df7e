#!/usr/bin/env bash
# A resize in a real terminal: the program on the main menu and in the view
# window, the terminal shrunk to 60 x 20 (the size notice shows) and
# enlarged to 80 x 25 again. Every row must then equal the page before the
# resize (the clock's cells excepted, since it ticks), attributes included.
# Usage: terminal_resize_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

mkdir "$work/run"
# One entry per code list, so that start-up needs no first-use setup.
write_tables_file "$work/run"

# The page with SGR attributes, the clock (row 0 from column 71) blanked.
page_now() {
  tmux -S "$sock" capture-pane -p -e -t hd | sed -E '1s/[ 0-9]?[0-9]:[0-9]{2}:[0-9]{2}[ap]/CLOCK/'
}

# Shrinks the terminal and enlarges it again; the page must come back.
resize_round_trip() {
  local what=$1 before after
  before=$(page_now)
  tmux -S "$sock" resize-window -t hd -x 60 -y 20
  wait_for "HOURDESK needs at least 80 columns"
  tmux -S "$sock" resize-window -t hd -x 80 -y 25
  wait_gone "HOURDESK needs at least 80 columns"
  local deadline=$((SECONDS + 10))
  while :; do
    after=$(page_now)
    [[ "$after" == "$before" ]] && break
    if ((SECONDS >= deadline)); then
      diff <(echo "$before") <(echo "$after") >&2 || true
      fail "$what: the page differs after the resize"
    fi
    sleep 0.1
  done
}

start_program "$work/run"
wait_for "OK TO CREATE ONE? (Y/N)"
text y
wait_for "The Personal Timecard Manager"
wait_for "Quit"
resize_round_trip "main menu"

keys Enter
wait_for "VIEW WINDOW"
wait_for "THERE ARE NO TIMECARDS IN THE DATABASE"
resize_round_trip "view window"

keys Escape
wait_for "The Personal Timecard Manager"
keys q
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status after Quit"
echo "resize: ok"
