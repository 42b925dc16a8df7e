#!/usr/bin/env bash
# The utility menus in a real terminal: U on the main menu opens the
# UTILITY SCREEN; the PEOPLE listing, a pack from the DISK menu (which
# restarts the program's files) and the SETUP menu's password state are
# shown; Q leaves each menu and the program ends with status 0.
# Usage: utilities_tmux_test.sh PATH-TO-HOURDESK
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

start_program "$work/run"
deadline=$((SECONDS + 30))
answered=0
capture
until grep -qF "H O U R D E S K" "$screen"; do
  ((SECONDS < deadline)) || fail "no title screen"
  if ((!answered)) && grep -qF "OK TO CREATE ONE? (Y/N)" "$screen"; then
    keys y
    answered=1
  fi
  sleep 0.05
  capture
done
wait_for "Utilities"

keys u
wait_for "UTILITY SCREEN"
wait_for "GENERAL UTILITIES MENU"
wait_for "INFO      - Status information on Timecard databases"
wait_for "▀▀▀▀▀▀▀▀▀▀" "no shadow under the menu box"

keys i
wait_for "INFO MENU"
keys p
wait_for "HOURDESK DATABASE - STAFF REPORT"
wait_for "Press any key to continue..."
keys x
wait_for "INFO MENU"
keys q
wait_gone "INFO MENU"

keys d
wait_for "DISK OPERATIONS MENU"
keys p
wait_for "HOURDESK DATABASE - PACKING UTILITY"
wait_for "Press 'ESC' to stop now, any other key to begin..."
keys x
wait_for "Ending   record count: 0 (0 notes)"
wait_for "Press any key to continue..."
keys x
wait_for "DISK OPERATIONS MENU"
keys q
wait_gone "DISK OPERATIONS MENU"

keys s
wait_for "SETUP MENU"
wait_for "Password - Password security is currently OFF"
keys q
wait_gone "SETUP MENU"
keys q
wait_for "H O U R D E S K"
keys q
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status"
[[ -f "$work/run/HOURDESK.DAT" && -f "$work/run/HD_TASK.NDX" ]] || fail "database files missing after the pack"
echo "ok"
