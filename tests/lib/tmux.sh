# Shared harness of the real-terminal tests: the program in a detached tmux
# session of 80 x 25 on a private socket, the screen polled through
# capture-pane, and the exit status recorded by the pane's shell.
# Source it after setting `program` to the program's full path. It sets
# `work` (a scratch folder removed at exit), `sock` and `screen` (the last
# capture), and leaves `$work/tmux.conf` for the sessions.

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

capture() { tmux -S "$sock" capture-pane -p -t hd "$@" >"$screen" 2>/dev/null || true; }

# Polls the screen until it shows the text (fixed string) or 10 s pass.
wait_for() {
  local deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    capture
    grep -qF -- "$1" "$screen" && return 0
    sleep 0.05
  done
  fail "timed out waiting for: $1"
}

# Polls the screen until the text is gone or 10 s pass.
wait_gone() {
  local deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    capture
    grep -qF -- "$1" "$screen" || return 0
    sleep 0.05
  done
  fail "still showing: $1"
}

keys() { tmux -S "$sock" send-keys -t hd "$@"; }
text() { tmux -S "$sock" send-keys -t hd -l "$1"; }

# The options are in place before the program starts (a config file the
# server reads first), so the pane and its last screen stay after the end.
printf 'set-option -g status off\nset-option -g remain-on-exit on\n' >"$work/tmux.conf"

# Starts the program in folder $1 under a shell that records its exit
# status (tmux can show the pane dead long before it has the status).
# Killing the last session ends the server; a new session asked for while
# it is still going fails ("server exited unexpectedly"), so it is asked
# for again.
start_program() {
  tmux -S "$sock" kill-session -t hd 2>/dev/null || true
  rm -f "$work/status"
  local deadline=$((SECONDS + 10))
  until tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s hd -x 80 -y 25 -c "$1" \
    -e TERM=tmux-256color -e ESCDELAY=25 "'$program'; echo \$? >'$work/status'" 2>"$work/tmux.err"; do
    ((SECONDS < deadline)) || fail "tmux did not start a session: $(cat "$work/tmux.err")"
    sleep 0.05
  done
}

# Waits until the program has ended, at most $1 seconds (20 unless given);
# prints its exit status.
wait_exit() {
  local deadline=$((SECONDS + ${1:-20}))
  until [[ -s "$work/status" ]]; do
    ((SECONDS < deadline)) || fail "program did not end"
    sleep 0.05
  done
  cat "$work/status"
}

# Writes HOURDESK.TBL into folder $1 with one entry per code list (client
# $2, "  1Acme Corp" unless given; employee $3, "  1PAT QUINN" unless
# given; project "  1Website", task "  1Design"), no subsets, passwords off,
# so that start-up needs no first-use setup. The layout: header, list 0
# with each client's project and task counts, lists 1-3, passwords-on
# flag, administrator, one password each.
write_tables_file() {
  {
    printf '!HDV2.6\x00'
    printf 'Clients\x00\x01\x00%s\x00\x00\x00\x00\x00' "${2:-  1Acme Corp}"
    printf 'Projects\x00\x01\x00  1Website\x00'
    printf 'Tasks\x00\x01\x00  1Design\x00'
    printf 'Employees\x00\x01\x00%s\x00' "${3:-  1PAT QUINN}"
    printf '\x00\x00\x00\x00\x00'
  } >"$1/HOURDESK.TBL"
}

# Prints the process id of the program in session $1 (hd unless given):
# the child of the pane's shell.
program_pid() {
  local session=${1:-hd} shell_pid pid ppid stat deadline=$((SECONDS + 10))
  shell_pid=$(tmux -S "$sock" display-message -p -t "$session" '#{pane_pid}')
  while ((SECONDS < deadline)); do
    for stat in /proc/[0-9]*/stat; do
      read -r pid _ _ ppid _ <"$stat" 2>/dev/null || continue
      [[ "$ppid" == "$shell_pid" ]] && { echo "$pid"; return 0; }
    done
    sleep 0.05
  done
  fail "no program process in $session"
}
