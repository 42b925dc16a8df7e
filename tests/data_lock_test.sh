#!/usr/bin/env bash
# One program per data folder, in real terminals: a first program on the
# main menu, a second one started on the same folder is refused with
# "HOURDESK IS ALREADY RUNNING ON THESE FILES (PROCESS n)" (n the first
# one's process id) and status 1 and leaves every file as it was; after
# SIGKILL of the first, a new start works.
# Usage: data_lock_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

mkdir "$work/run"
# One entry per code list, so that start-up needs no first-use setup.
write_tables_file "$work/run"

start_program "$work/run"
wait_for "OK TO CREATE ONE? (Y/N)"
text y
wait_for "The Personal Timecard Manager"
first=$(program_pid hd)
[[ "$(cat "$work/run/HOURDESK.LCK")" == "$first" ]] || fail "the lock file does not hold the process id"

# The second program, in its own session on the same folder.
snapshot() { (cd "$work/run" && for f in *; do echo "$f $(stat -c '%s %Y' "$f") $(md5sum <"$f")"; done); }
files_before=$(snapshot)
rm -f "$work/status2"
tmux -S "$sock" new-session -d -s hd2 -x 80 -y 25 -c "$work/run" \
  -e TERM=tmux-256color -e ESCDELAY=25 "$(pane_line "'$program'" "$work/status2")"
wait_ended hd2 "$work/status2"
[[ "$(cat "$work/status2")" == 1 ]] || fail "second program ended with status $(cat "$work/status2")"
tmux -S "$sock" capture-pane -p -t hd2 >"$screen"
grep -qF "HOURDESK IS ALREADY RUNNING ON THESE FILES (PROCESS $first)" "$screen" || fail "no refusal naming process $first"
[[ "$(snapshot)" == "$files_before" ]] || fail "the second program changed the files"
tmux -S "$sock" kill-session -t hd2

# The first program killed outright: its lock goes with it.
kill -KILL "$first"
wait_exit >/dev/null
start_program "$work/run"
wait_for "The Personal Timecard Manager"
grep -qF "ALREADY RUNNING" "$screen" && fail "a killed program's lock is still held"
keys q
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status after Quit"
echo "data lock: ok"
