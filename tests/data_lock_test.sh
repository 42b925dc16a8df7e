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
{
  printf '!HDV2.6\x00'
  printf 'Clients\x00\x01\x00  1Acme Corp\x00\x00\x00\x00\x00'
  printf 'Projects\x00\x01\x00  1Website\x00'
  printf 'Tasks\x00\x01\x00  1Design\x00'
  printf 'Employees\x00\x01\x00  1PAT QUINN\x00'
  printf '\x00\x00\x00\x00\x00'
} >"$work/run/HOURDESK.TBL"

# The process id of the program in session $1 (the child of its shell).
program_pid() {
  local shell_pid pid deadline=$((SECONDS + 10))
  shell_pid=$(tmux -S "$sock" display-message -p -t "$1" '#{pane_pid}')
  while ((SECONDS < deadline)); do
    for stat in /proc/[0-9]*/stat; do
      read -r pid _ _ ppid _ <"$stat" 2>/dev/null || continue
      [[ "$ppid" == "$shell_pid" ]] && { echo "$pid"; return 0; }
    done
    sleep 0.05
  done
  fail "no program process in $1"
}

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
  -e TERM=tmux-256color -e ESCDELAY=25 "'$program'; echo \$? >'$work/status2'"
deadline=$((SECONDS + 20))
until [[ -s "$work/status2" ]]; do
  ((SECONDS < deadline)) || fail "the second program did not end"
  sleep 0.05
done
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
