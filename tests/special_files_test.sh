#!/usr/bin/env bash
# Special files under the program's own names: a FIFO or a device named
# HOURDESK.INI, HOURDESK.TBL or TIMER.$$$, and a SYSTEM setting that names a
# device, end the full-screen start and the commands with a message naming
# the file and status 1, never a hang and never the first-use dialog. Every
# run is bounded by a timeout.
# Usage: special_files_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib/tmux.sh"

template="$work/template"
make_repaired_fixture "$template"

# name  what stands under it  the message (full-screen start / commands)
cases=(
  "HOURDESK.INI|fifo|CONFIGURATION FILE HOURDESK.INI IS NOT A REGULAR FILE"
  "HOURDESK.INI|/dev/zero|CONFIGURATION FILE HOURDESK.INI IS NOT A REGULAR FILE"
  "HOURDESK.TBL|fifo|HOURDESK.TBL IS NOT A REGULAR FILE"
  "HOURDESK.TBL|/dev/zero|HOURDESK.TBL IS NOT A REGULAR FILE"
  "TIMER.\$\$\$|fifo|TIMER FILE TIMER.\$\$\$ IS NOT A REGULAR FILE"
  "TIMER.\$\$\$|/dev/null|TIMER FILE TIMER.\$\$\$ IS NOT A REGULAR FILE"
  "HOURDESK.INI|SYSTEM=/dev/full|/dev/full\\HOURDESK.TBL"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name kind message <<<"$c"
  n=$((n + 1))
  folder="$work/case$n"
  cp -r "$template" "$folder"
  rm -f "$folder/$name"
  case "$kind" in
    fifo) mkfifo "$folder/$name" ;;
    /dev/*) ln -s "$kind" "$folder/$name" ;;
    *) printf '%s\r\n' "$kind" >"$folder/$name" ;;
  esac
  what="$name as $kind"

  start_program "$folder"
  status=$(wait_exit)
  capture
  [[ "$status" == 1 ]] || fail "$what: full-screen start ended with status $status"
  grep -qF -- "$message" "$screen" || fail "$what: the start does not name it"
  grep -qF "create a new Table File" "$screen" && fail "$what: first use offered"

  # Every command ends; those that read the file end with status 1 (check:
  # 1, a problem found, or 2, a file it cannot open).
  for command in timer cards report check; do
    set +e
    (cd "$folder" && timeout 30 "$program" $command >"$work/out" 2>"$work/err" </dev/null)
    status=$?
    set -e
    [[ $status != 124 ]] || fail "$what: '$command' hung"
    [[ "$name" == TIMER* && $command != timer ]] && continue
    [[ $status == 1 || ($command == check && $status == 2) ]] || fail "$what: '$command' status $status"
  done
  if [[ "$name" == TIMER* ]]; then
    (cd "$folder" && timeout 30 "$program" timer >"$work/out" 2>"$work/err" </dev/null) && fail "$what: timer status 0"
    grep -qF -- "$message" "$work/err" || fail "$what: 'timer' does not name it: $(cat "$work/err")"
  fi
done
echo "PASS"
