#!/usr/bin/env bash
# First use in a real terminal: a detached tmux session of 80 x 25 on a
# private socket. The program starts in an empty folder, offers to create
# the tables file, walks through the setup window (one client, project,
# task and employee entered in the list window), creates the timecard
# database and shows the main menu. A second start goes straight to the
# main menu with the same lists.
# Usage: first_use_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"
run="$work/run"
mkdir "$run"

# Adds one item to the list window that shows title, then closes it with
# Esc at the prompt. For the people list the ID prompt follows the name.
add_item() {
  local title=$1 item=$2 id=${3:-}
  wait_for "$title"
  wait_for "Highlight an item, then choose Add/Change/Delete"
  text a
  wait_for "Enter new item:"
  text "$item"
  keys Enter
  if [[ -n "$id" ]]; then
    wait_for "Enter new ID number (1-999):"
    text "$id"
    keys Enter
  fi
  wait_for "$item"
  wait_for "Highlight an item, then choose Add/Change/Delete"
  keys Escape
}

start_program "$run"
wait_for "No HOURDESK Table File was found."
wait_for "Do you want to create a new Table File now? (Y/N)"
text y
wait_for "HOURDESK SETUP WINDOW v2.0"
wait_for "Add new list items, then press ENTER to proceed to next list"
add_item "Clients List" "Acme Tools"
add_item "Projects List" "Alpha Launch"
add_item "Tasks List" "Design Work"
# Nobody has signed on yet, so the people list carries the sign-on title.
add_item "Sign-on Window" "Ann Archer" 5
wait_for "OK TO CREATE ONE? (Y/N)"
text y
wait_for "The Personal Timecard Manager"
wait_for "Quit"
for entry in Timecards Reports Utilities Help Quit; do wait_for "$entry" "no menu entry $entry"; done
keys q
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status after Quit"

# The files of a new installation.
for f in HOURDESK.TBL HOURDESK.DAT HOURDESK.NTS HD_DATE.NDX HD_CUST.NDX HD_PROJ.NDX HD_TASK.NDX; do
  [[ -f "$run/$f" ]] || fail "missing $f"
done
[[ $(stat -c %s "$run/HOURDESK.DAT") == 291 ]] || fail "HOURDESK.DAT is not 291 bytes"
[[ $(stat -c %a "$run/HOURDESK.TBL") == 600 ]] || fail "HOURDESK.TBL readable by others"
for item in "Acme Tools" "Alpha Launch" "Design Work" "Ann Archer"; do
  grep -qaF "$item" "$run/HOURDESK.TBL" || fail "tables file without $item"
done
# One employee: the last person is not written.
[[ ! -e "$run/LASTEMP.\$\$\$" ]] || fail "LASTEMP.\$\$\$ written with a single employee"

# The second start asks nothing and shows the main menu.
start_program "$run"
wait_for "The Personal Timecard Manager"
wait_for "Quit"
grep -qF "No HOURDESK Table File" "$screen" && fail "asked again for the tables file"
keys q
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status on the second run"
echo "first use: ok"
