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

# Polls the screen until it shows the text (fixed string) or 30 s pass;
# then fails with $2 (or says what it waited for).
wait_for() {
  local deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    capture
    grep -qF -- "$1" "$screen" && return 0
    sleep 0.05
  done
  fail "${2:-timed out waiting for: $1}"
}

# Polls the screen until the shell test $1 (run on each capture) holds or
# 30 s pass; then fails with $2. A screen is drawn in pieces, so what a
# test reads off it is waited for, not taken from the first capture that
# shows some other part of it.
wait_until() {
  local deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    capture
    eval "$1" && return 0
    sleep 0.05
  done
  fail "$2"
}

# Polls the screen until the text is gone or 30 s pass.
wait_gone() {
  local deadline=$((SECONDS + 30))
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

# The pane's shell line: the command $1, then the exit status into the
# file $2. Before the status, a title change tells that tmux has taken in
# everything the command wrote: tmux reads the pane in order, and it drops
# output still on its way when the pane's last process ends, so the shell
# stays (asleep) until the session is killed.
ended_title=hourdesk-test-ended
pane_line() {
  local title="printf '\\033]2;$ended_title\\033\\\\'"
  echo "$1; s=\$?; $title; echo \$s >'$2'; exec sleep 3600"
}

# Starts the program in folder $1, with the arguments that follow, under a
# shell that records its exit status (see pane_line). Killing the last session ends the server; a new
# session asked for while it is still going fails ("server exited
# unexpectedly"), so it is asked for again.
start_program() {
  tmux -S "$sock" kill-session -t hd 2>/dev/null || true
  rm -f "$work/status"
  local deadline=$((SECONDS + 30)) line="'$program'" arg
  for arg in "${@:2}"; do line+=" '$arg'"; done
  until tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s hd -x 80 -y 25 -c "$1" \
    -e TERM=tmux-256color -e ESCDELAY=25 "$(pane_line "$line" "$work/status")" 2>"$work/tmux.err"; do
    ((SECONDS < deadline)) || fail "tmux did not start a session: $(cat "$work/tmux.err")"
    sleep 0.05
  done
}

# Waits until the command in session $1 has ended and tmux shows all it
# wrote, at most $3 seconds (30 unless given); $2 is its status file.
wait_ended() {
  local deadline=$((SECONDS + ${3:-30}))
  until [[ -s "$2" ]]; do
    ((SECONDS < deadline)) || fail "program did not end"
    sleep 0.05
  done
  until [[ "$(tmux -S "$sock" display-message -p -t "$1" '#{pane_title}')" == "$ended_title" ]]; do
    ((SECONDS < deadline)) || fail "the terminal did not show the program's last output"
    sleep 0.05
  done
}

# Waits until the program has ended (see wait_ended), at most $1 seconds
# (30 unless given); prints its exit status.
wait_exit() {
  wait_ended hd "$work/status" "${1:-30}"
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

# Makes folder $1 with the fixture writer (further arguments go to it) and
# builds its indexes with `check --repair` of $program, the repair's backup
# removed: the template that tests copy a folder from.
make_repaired_fixture() {
  local folder=$1
  shift
  mkdir "$folder"
  python3 "$here/lib/hd_fixture.py" "$folder" "$@"
  (cd "$folder" && timeout 60 "$program" check --repair >/dev/null) || fail "repair of the fixture failed"
  rm -rf "$folder"/REPAIR-*
}

# Prints the process id of the program in session $1 (hd unless given):
# the child of the pane's shell.
program_pid() {
  local session=${1:-hd} shell_pid pid ppid stat deadline=$((SECONDS + 30))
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
