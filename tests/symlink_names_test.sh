#!/usr/bin/env bash
# A symlink planted under a name the program writes (a shared DATA folder
# where another user can make links) is never written through: for each
# name of the table, a folder with that name linked to a victim file
# outside it, then the commands that write and read (check --repair, timer
# stop, cards, report -o) and a full-screen start and Quit. The victim
# stays byte for byte as it was; every run ends within its timeout.
# Usage: symlink_names_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib/tmux.sh"

template="$work/template"
make_repaired_fixture "$template" --timer 1:600
printf 'precious bytes of another file\n' >"$work/victim"
cp "$work/victim" "$work/victim.orig"

names=(
  HOURDESK.DAT HOURDESK.NTS HD_DATE.NDX HD_CUST.NDX HD_PROJ.NDX HD_TASK.NDX HOURDESK.TBL
  'TIMER.$$$' 'LASTEMP.$$$' HOURDESK.LCK HDREAD.LCK HOURDESK.JNL 'PACKDONE.$$$'
  'HD_DATE.$$$' 'HD_TASK.$$$' HD_DATE.PCK PACKTEMP.DAT TMPNOTE.NTS IO.NDX
)
n=0
for name in "${names[@]}"; do
  n=$((n + 1))
  folder="$work/case$n"
  cp -r "$template" "$folder"
  rm -f "$folder/$name"
  ln -s "$work/victim" "$folder/$name"

  for command in "check --repair" "timer stop" "cards --all" "report -o $folder/out.txt" "check"; do
    set +e
    (cd "$folder" && timeout 20 "$program" $command >/dev/null 2>&1 </dev/null)
    status=$?
    set -e
    [[ $status != 124 ]] || fail "$name: '$command' hung"
    cmp -s "$work/victim" "$work/victim.orig" || fail "$name: '$command' wrote through the link"
  done

  # The full-screen start: Q on the title screen, N to any question.
  start_program "$folder"
  deadline=$((SECONDS + 30))
  until [[ -s "$work/status" ]]; do
    ((SECONDS < deadline)) || fail "$name: the full-screen program did not end"
    capture
    if grep -qF "The Personal Timecard Manager" "$screen"; then
      keys q
    elif grep -qF "(Y/N)" "$screen"; then
      keys n
    fi
    sleep 0.1
  done
  cmp -s "$work/victim" "$work/victim.orig" || fail "$name: the full-screen start wrote through the link"
done
echo "PASS"
