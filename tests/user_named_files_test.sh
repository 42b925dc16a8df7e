#!/usr/bin/env bash
# Files the user names, read by the program: something other than a
# regular file under the name (a FIFO, a folder, a link to /dev/zero) is
# refused with the message for a file that cannot be opened, never waited
# on; a link to a regular file is read through.
#  - The screens: the file to import and the archive to unarchive (the
#    DISK OPERATIONS menu), and the configuration file named at start.
#  - The commands: --config NAME; and the program's own files that check
#    and push read (TIMER.$$$, the table, HOURDESK.UID).
# Every screen is polled with a deadline and every command runs under a
# timeout, so a hang fails the test.
# Usage: user_named_files_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib/tmux.sh"

template="$work/template"
make_repaired_fixture "$template"
# A transfer file of one card of person 8, and a copy of the configuration.
printf 'ID 8=Bob Smith\r\n2612150010010010030 \r\n' >"$template/REAL.DAT"
: >"$template/HOURDESK.INI"
cards_in() { (cd "$1" && timeout 30 "$program" cards --all --erased | tail -n +2 | wc -l); }
before=$(cards_in "$template")

# Puts what the kind names under $1/$2: a FIFO, a folder, a link to
# /dev/zero, or a link to the file $3 of the same folder.
make_kind() {
  rm -rf "${1:?}/$2"
  case "$3" in
    fifo) mkfifo "$1/$2" ;;
    folder) mkdir "$1/$2" ;;
    device) ln -s /dev/zero "$1/$2" ;;
    *) ln -s "$3" "$1/$2" ;;
  esac
}

# Leaves from the message or prompt a case ends on: every screen on the
# way out (any key, the disk menu, the utility menu, the title screen)
# takes Q, and the menus drop keys typed ahead of them, so Q is typed
# again every half second until the program ends; status 0.
quit_program() {
  local what=$1 deadline=$((SECONDS + 60))
  until [[ -s "$work/status" ]]; do
    ((SECONDS < deadline)) || fail "$what: the program did not end on Q"
    keys q
    sleep 0.5
  done
  status=$(wait_exit)
  [[ "$status" == 0 ]] || fail "$what: the program ended with status $status"
}

# Types the name into the file name field (the preset text erased first).
type_name() {
  keys End
  for _ in $(seq 20); do keys BSpace; done
  text "$1"
  keys Enter
}

# ---- the screens ------------------------------------------------------------
# kind  what import shows  what unarchive shows (after the name is typed)
screen_cases=(
  "fifo|UNABLE TO OPEN INPUT FILE|UNABLE TO OPEN INPUT FILE"
  "folder|File not found - try again? (Y/N)|File not found - try again? (Y/N)"
  "device|UNABLE TO OPEN INPUT FILE|UNABLE TO OPEN INPUT FILE"
  # The archive is rewritten only as a file of the program's own, never
  # through a link: that unarchive reads it, then changes nothing.
  "REAL.DAT|1 RECORDS PROCESSED|UNABLE TO REWRITE ARCHIVE FILE"
)
n=0
for c in "${screen_cases[@]}"; do
  IFS='|' read -r kind import_says unarchive_says <<<"$c"
  for operation in import unarchive; do
    n=$((n + 1))
    folder="$work/screen$n"
    cp -r "$template" "$folder"
    make_kind "$folder" NAMED.DAT "$kind"
    what="$operation of $kind"
    start_program "$folder"
    wait_for "The Personal Timecard Manager"
    keys u
    wait_for "GENERAL UTILITIES MENU"
    keys d
    wait_for "DISK OPERATIONS MENU"
    if [[ $operation == import ]]; then
      keys i
      wait_for "Enter IMPORT FILENAME to read from:"
      says=$import_says
    else
      keys u
      wait_for "Enter STARTING DATE:"
      keys Enter
      wait_for "Enter ENDING   DATE:"
      keys Enter
      wait_for "Enter ARCHIVE FILENAME to read from:"
      says=$unarchive_says
    fi
    type_name NAMED.DAT
    deadline=$((SECONDS + 30))
    went_on=0
    capture
    until grep -qF -- "$says" "$screen"; do
      ((SECONDS < deadline)) || fail "$what: no '$says'"
      # A regular file is read after the go-ahead key (once: its prompt
      # stays on the screen).
      if ((!went_on)) && grep -qF "Press 'ESC' to stop now, any other key to continue" "$screen"; then
        keys x
        went_on=1
      fi
      sleep 0.1
      capture
    done
    case "$says" in
      *"(Y/N)") keys n ;;
      UNABLE*) keys x ;;
    esac
    capture
    quit_program "$what"
    want=$before
    [[ "$what" == "import of REAL.DAT" ]] && want=$((before + 1))
    got=$(cards_in "$folder")
    [[ "$got" == "$want" ]] || fail "$what: $got cards, not $want"
  done
done

# The configuration file named at the full-screen start.
for kind in fifo folder device HOURDESK.INI; do
  folder="$work/start-$kind"
  cp -r "$template" "$folder"
  make_kind "$folder" NAMED.INI "$kind"
  start_program "$folder" NAMED.INI
  if [[ $kind == HOURDESK.INI ]]; then
    wait_for "The Personal Timecard Manager"
    quit_program "start with a linked configuration"
  else
    status=$(wait_exit)
    capture
    [[ "$status" == 1 ]] || fail "start with NAMED.INI as $kind: status $status"
    grep -qF "CONFIGURATION FILE NAMED.INI IS NOT A REGULAR FILE" "$screen" || fail "start with NAMED.INI as $kind: not named"
  fi
done

# ---- the commands -----------------------------------------------------------
# kind  the name  what it stands for  the line that names it ("" none)  check's status
command_cases=(
  "fifo|TIMER.\$\$\$|TIMER.\$\$\$: not a regular file; HOURDESK will not open it|1"
  "folder|TIMER.\$\$\$|TIMER.\$\$\$: not a regular file; HOURDESK will not open it|1"
  "device|TIMER.\$\$\$|TIMER.\$\$\$: not a regular file; HOURDESK will not open it|1"
  "fifo|HOURDESK.DAT|HOURDESK.DAT: not a regular file; HOURDESK will not open it|2"
  "folder|HOURDESK.DAT|HOURDESK.DAT: not a regular file; HOURDESK will not open it|2"
  "device|HOURDESK.DAT|HOURDESK.DAT: not a regular file; HOURDESK will not open it|2"
  "KEPT.DAT|HOURDESK.DAT||0"
)
run() {
  set +e
  (cd "$1" && timeout 30 "$program" "${@:2}" >"$work/out" 2>"$work/err" </dev/null)
  status=$?
  set -e
  [[ $status != 124 ]] || fail "'${*:2}' in $1 hung"
}
n=0
for c in "${command_cases[@]}"; do
  IFS='|' read -r kind name line check_status <<<"$c"
  n=$((n + 1))
  folder="$work/check$n"
  cp -r "$template" "$folder"
  [[ -e "$folder/$name" ]] && mv "$folder/$name" "$folder/KEPT.DAT"
  make_kind "$folder" "$name" "$kind"
  run "$folder" check
  [[ $status == "$check_status" ]] || fail "check with $name as $kind: status $status: $(cat "$work/out")"
  if [[ -n "$line" ]]; then
    grep -qxF -- "$line" "$work/out" || fail "check with $name as $kind: not named: $(cat "$work/out")"
  fi
done

# The installation's identity, read before a push connects (the server
# named is never reached).
for kind in fifo folder device; do
  folder="$work/push-$kind"
  cp -r "$template" "$folder"
  printf 'SERVER=host=%s dbname=none\r\n' "$folder/no-server" >"$folder/HOURDESK.INI"
  make_kind "$folder" HOURDESK.UID "$kind"
  run "$folder" push
  [[ $status == 1 ]] || fail "push with HOURDESK.UID as $kind: status $status"
  grep -qF "HOURDESK.UID is not a regular file" "$work/err" || fail "push with HOURDESK.UID as $kind: $(cat "$work/err")"
done

for kind in fifo folder device HOURDESK.INI; do
  folder="$work/config-$kind"
  cp -r "$template" "$folder"
  make_kind "$folder" NAMED.INI "$kind"
  for command in cards check report timer rates; do
    run "$folder" "$command" --config NAMED.INI
    if [[ $kind == HOURDESK.INI ]]; then
      # As with the file itself (timer: 1, no timer runs).
      want=0
      [[ $command == timer ]] && want=1
      [[ $status == "$want" ]] || fail "$command --config to a link: status $status: $(cat "$work/err")"
    else
      [[ $status == 1 ]] || fail "$command --config NAMED.INI as $kind: status $status"
      grep -qF "CONFIGURATION FILE NAMED.INI IS NOT A REGULAR FILE" "$work/err" ||
        fail "$command --config NAMED.INI as $kind: $(cat "$work/err")"
    fi
  done
done
echo "PASS"
