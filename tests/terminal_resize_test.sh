#!/usr/bin/env bash
# A resize in a real terminal: the program on the main menu and in the view
# window, the terminal shrunk in several shapes (the size notice shows) and
# enlarged to 80 x 25 again. Every row, row 0 included, must then equal the
# same screen as a fresh start drew it (the clock's cells excepted, since
# it ticks), attributes included: a shrink makes tmux take rows into its
# history and an enlarge brings them back, and none of them may remain.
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

# Takes the terminal through the sizes given as COLSxROWS, one after the
# other, waiting for the size notice at each one below 80 x 25 unless
# "fast" comes first (then the sizes follow each other without a wait),
# and back to 80 x 25; every row must then equal the page in $fresh.
resize_round_trip() {
  local what=$1 before=$fresh after size cols rows fast=0
  shift
  [[ "$1" == fast ]] && { fast=1; shift; }
  for size in "$@" 80x25; do
    cols=${size%x*} rows=${size#*x}
    tmux -S "$sock" resize-window -t hd -x "$cols" -y "$rows"
    if ((fast == 0 && (cols < 80 || rows < 25))); then
      wait_for "This terminal is"
    fi
  done
  wait_gone "This terminal is"
  local deadline=$((SECONDS + 30))
  while :; do
    after=$(page_now)
    [[ "$after" == "$before" ]] && break
    if ((SECONDS >= deadline)); then
      diff <(echo "$before") <(echo "$after") >&2 || true
      fail "$what ($*): the page differs after the resize"
    fi
    sleep 0.1
  done
}

# Shrink shapes: smaller both ways, only narrower, only shorter, tiny, a
# tiny one then larger than the page, and several without waiting.
resize_all_shapes() {
  local shapes
  for shapes in "60x20" "79x25" "80x24" "20x5" "20x5 100x30" "fast 60x20 100x30 20x5 79x25"; do
    # shellcheck disable=SC2086
    resize_round_trip "$1" $shapes
  done
}

start_program "$work/run"
wait_for "OK TO CREATE ONE? (Y/N)"
text y
wait_for "The Personal Timecard Manager"
wait_for "Quit"
fresh=$(page_now)
resize_all_shapes "main menu"

keys Enter
wait_for "VIEW WINDOW"
wait_for "THERE ARE NO TIMECARDS IN THE DATABASE"
fresh_view=$(page_now)
keys Escape
wait_for "The Personal Timecard Manager"
# The menu again after the view, then the view entered after the resizes
# of the menu: both as they were first drawn.
resize_round_trip "main menu after the view" 60x20
keys Enter
wait_for "THERE ARE NO TIMECARDS IN THE DATABASE"
fresh=$fresh_view
resize_round_trip "view window entered after a resize" 80x25
resize_all_shapes "view window"

keys Escape
wait_for "The Personal Timecard Manager"
keys q
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status after Quit"
echo "resize: ok"
