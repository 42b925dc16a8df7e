#!/usr/bin/env bash
# The setup screens in a real terminal, reached as a user reaches them:
# U on the main menu, S for the SETUP MENU, then A (assign), N (names) and
# S (sort). A folder holds a tables file (clients Zeta, alpha, Beta;
# projects Website, Audit; tasks Design, Coding; one person) and a timecard
# table of two cards without indexes, which start-up rebuilds. The assign
# screen gives Zeta only Website; the names screen renames the clients,
# which the setup menu shows at once; the renumbering sorts the lists. The
# files are checked after each screen, and the view window shows the new
# name in its headings and the renumbered cards by text.
# Usage: setup_screens_tmux_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

run="$work/run"
mkdir "$run"

# Writes the two files, or prints what they hold: "tables" gives the names,
# the lists and client 1-3's subsets, "cards" each card's three codes.
files() {
  python3 - "$run" "$1" <<'PY'
import os, struct, sys

run, what = sys.argv[1], sys.argv[2]
tbl, dat = os.path.join(run, "HOURDESK.TBL"), os.path.join(run, "HOURDESK.DAT")

def cstr(text):
    return text.encode("cp437") + b"\0"

def n(value):
    return struct.pack("<h", value)

if what == "write":
    data = b"!HDV2.6\0" + cstr("Clients") + n(3)
    for client in ("  1Zeta", "  2alpha", "  3Beta"):
        data += cstr(client) + n(0) + n(0)
    data += cstr("Projects") + n(2) + cstr("  1Website") + cstr("  2Audit")
    data += cstr("Tasks") + n(2) + cstr("  1Design") + cstr("  2Coding")
    data += cstr("Employees") + n(1) + cstr("  7Ann Smith") + n(0) + n(0) + cstr("")
    open(tbl, "wb").write(data)
    cards = [("20261201", 7, 3, 1, 2, 90),   # Beta, Website, Coding
             ("20261202", 7, 1, 2, 1, 45)]   # Zeta, Audit, Design
    fields = [("WORKDATE", "D", 8), ("EMPNUM", "N", 3), ("CUSTCODE", "N", 3), ("PROJCODE", "N", 3),
              ("TASKCODE", "N", 3), ("WORKTIME", "N", 4), ("IOFLAG", "N", 1), ("NOTES", "M", 10)]
    head = struct.pack("<B3BIHH20x", 0x83, 126, 12, 20, len(cards), 290, 36)
    for name, kind, width in fields:
        head += name.encode().ljust(11, b"\0") + kind.encode() + b"\0" * 4 + bytes([width, 0]) + b"\0" * 14
    body = b"".join(b" " + ("%s%03d%03d%03d%03d%04d0" % c).encode() + b"\0" * 10 for c in cards)
    open(dat, "wb").write(head + b"\r\0" + body + b"\x1a")
elif what == "tables":
    data, pos = open(tbl, "rb").read(), 8
    def string():
        global pos
        end = data.index(b"\0", pos)
        text = data[pos:end].decode("cp437")
        pos = end + 1
        return text
    def count():
        global pos
        (value,) = struct.unpack_from("<h", data, pos)
        pos += 2
        return value
    names, entries, subsets = [], [], []
    for lst in range(4):
        names.append(string())
        items = []
        for _ in range(count()):
            items.append(string())
            if lst == 0:
                subsets.append(([string() for _ in range(count())], [string() for _ in range(count())]))
        entries.append(items)
    print(repr((names, entries, subsets)))
else:
    data = open(dat, "rb").read()
    (count,) = struct.unpack_from("<I", data, 4)
    recs = [data[290 + 36 * k:290 + 36 * (k + 1)].decode("cp437") for k in range(count)]
    print(repr([(int(r[12:15]), int(r[15:18]), int(r[18:21])) for r in recs]))
PY
}

expect_files() {
  local got
  got=$(files "$1")
  [[ "$got" == "$2" ]] || fail "$1 after $3: $got"
}

# Line $1 (0-based) of the last capture.
line() { sed -n "$(($1 + 1))p" "$screen"; }

# From the main menu to the SETUP MENU.
open_setup_menu() {
  keys u
  wait_for "GENERAL UTILITIES MENU"
  keys s
  wait_for "SETUP MENU"
}

# From the SETUP MENU back to the main menu.
leave_setup_menu() {
  keys q
  wait_gone "SETUP MENU"
  wait_for "GENERAL UTILITIES MENU"
  keys q
  wait_for "H O U R D E S K"
}

files write
start_program "$run"
wait_for "REBUILD THE INDEX FILES NOW? (Y/N)"
keys y
wait_for "H O U R D E S K"
wait_for "Utilities"
open_setup_menu
wait_for "Assign   - Define Activity subset for Clients"
wait_for "1        - Update Clients list"

# Assign: Zeta (the first client) is current and every project is marked.
keys a
wait_for "ASSIGN SCREEN 1.0"
wait_until '[[ "$(line 5)" == "    │► Zeta "* ]]' "Zeta is not the current client"
wait_until '[[ "$(line 5)" == *"│     │► Website "* ]]' "Website is not marked"
wait_until '[[ "$(line 6)" == "    │  alpha "*"│► Audit "* ]]' "alpha is marked or Audit is not"
# Zeta gets Website only: to the projects list, unselect all, and F2 is
# refused while nothing is marked; then mark the first and proceed.
keys Right
keys F4
keys F2
wait_for "EACH LIST MUST HAVE AT LEAST 1 ITEM SELECTED"
capture -e
grep -F "EACH LIST" "$screen" | grep -qF $'\e[' || fail "the message line has no attributes"
keys Space
keys F2
wait_gone "ASSIGN SCREEN 1.0"
wait_for "SETUP MENU"
expect_files tables "(['Clients', 'Projects', 'Tasks', 'Employees'], [['  1Zeta', '  2alpha', '  3Beta'], \
['  1Website', '  2Audit'], ['  1Design', '  2Coding'], ['  7Ann Smith']], [(['  1'], []), ([], []), ([], [])])" \
  "assign"

# Names: the clients become Customers; the setup menu shows it at once.
keys n
wait_for "HOURDESK CATEGORY NAMES"
text "  Customers"
keys Enter
keys F2
wait_gone "HOURDESK CATEGORY NAMES"
wait_for "Assign   - Define Activity subset for Customers"
wait_for "1        - Update Customers list"
wait_for "2        - Update Projects list"
expect_files tables "(['Customers', 'Projects', 'Tasks', 'Employees'], [['  1Zeta', '  2alpha', '  3Beta'], \
['  1Website', '  2Audit'], ['  1Design', '  2Coding'], ['  7Ann Smith']], [(['  1'], []), ([], []), ([], [])])" \
  "names"

# Sort: Beta, Zeta, alpha; Audit, Website; Coding, Design. Zeta's subset
# moves with it and names Website by its new code.
keys s
wait_for "HOURDESK DATABASE - CODE SORTING/RENUMBERING UTILITY"
wait_for "Starting record count: 2"
keys x
wait_for "SETUP MENU"
expect_files tables "(['Customers', 'Projects', 'Tasks', 'Employees'], [['  1Beta', '  2Zeta', '  3alpha'], \
['  1Audit', '  2Website'], ['  1Coding', '  2Design'], ['  7Ann Smith']], [([], []), (['  2'], []), ([], [])])" \
  "sorting"
# The cards carry the new codes on disk as soon as the sort returns.
expect_files cards "[(1, 2, 1), (2, 1, 2)]" "sorting"
leave_setup_menu

# The view window: the new heading and the cards with their clients.
keys Enter
wait_for "CUSTOMERS"
wait_for "CARD# 2 of 2"
wait_until 'grep -qF "Beta" "$screen" && grep -qF "Zeta" "$screen"' "the cards do not show their clients"
keys Escape
wait_for "H O U R D E S K"
keys q
status=$(wait_exit)
[[ "$status" == 0 ]] || fail "exit status $status"
expect_files cards "[(1, 2, 1), (2, 1, 2)]" "the program ended"
echo "ok"
