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
start_program() {
  tmux -S "$sock" kill-session -t hd 2>/dev/null || true
  rm -f "$work/status"
  tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s hd -x 80 -y 25 -c "$1" \
    -e TERM=tmux-256color -e ESCDELAY=25 "'$program'; echo \$? >'$work/status'"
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
