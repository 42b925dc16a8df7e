#!/usr/bin/env bash
# Start-up errors in a real terminal: the line printed before the program
# ends must be readable while it runs and stay on the screen afterwards,
# even when nothing has cleared the screen yet.
#  - a configuration line without '=': its message, exit status 0;
#  - a tables file cut short: the end-of-file message, exit status 1.
# Usage: start_up_errors_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
work=$(mktemp -d)
sock="$work/tmux.sock"
screen="$work/screen.txt"
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  cat "$screen" >&2 || true
  exit 1
}

capture() { tmux -S "$sock" capture-pane -p -t hd >"$screen" 2>/dev/null || true; }

printf 'set-option -g status off\nset-option -g remain-on-exit on\n' >"$work/tmux.conf"

# Runs the program in folder $1 until it ends; prints its exit status.
run_in() {
  tmux -S "$sock" kill-session -t hd 2>/dev/null || true
  rm -f "$work/status"
  tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s hd -x 80 -y 25 -c "$1" \
    -e TERM=tmux-256color -e ESCDELAY=25 "'$program'; echo \$? >'$work/status'"
  local deadline=$((SECONDS + 10))
  until [[ -s "$work/status" ]]; do
    ((SECONDS < deadline)) || fail "program did not end"
    sleep 0.05
  done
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
echo "PASS"
