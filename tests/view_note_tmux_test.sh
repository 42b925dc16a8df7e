#!/usr/bin/env bash
# The view window in a real terminal: a detached tmux session of 80 x 25.
# Starts the program in a folder holding only a tables file (one client,
# project, task and person), creates the database, adds a card with a note
# in the view window, quits, starts the program again and sees the card in
# the view with its N marker.
# Usage: view_note_tmux_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

mkdir "$work/run"
# One entry per code list, so that start-up needs no first-use setup.
write_tables_file "$work/run" "  1Acme" "  7Ann Smith"

start_program "$work/run"
wait_for "OK TO CREATE ONE? (Y/N)"
keys y
wait_for "H O U R D E S K"
keys Enter
wait_for "THERE ARE NO TIMECARDS IN THE DATABASE"
keys a
# One client, project and task: the popups take them at once and the form
# lands on TIME.
wait_for "Time formats:"
text "1:30"
keys Enter
wait_for "Timecard Note:"
text "call the client"
# PgDn twice leaves the note editor for DATE, empty on an empty stack.
keys PgDn
keys PgDn
wait_for "Date formats:"
text "t"
keys Enter
wait_for "Time formats:"
keys F2
wait_for "CARD# 2 of 2"
keys Escape
wait_for "CARD# 1 of 1"
keys Escape
wait_for "H O U R D E S K"
keys q
[[ $(wait_exit) == 0 ]] || fail "first run did not end with status 0"

start_program "$work/run"
wait_for "H O U R D E S K"
keys Enter
wait_for "CARD# 1 of 1"
wait_until 'row=$(sed -n 6p "$screen"); [[ "$row" == *Acme* && "$row" == *1:30* ]]' "the card is not in row 5"
[[ "${row:1:1}" == N ]] || fail "no N marker in row 5: $row"
keys Escape
wait_for "H O U R D E S K"
keys q
[[ $(wait_exit) == 0 ]] || fail "second run did not end with status 0"
echo ok
