#!/usr/bin/env bash
# scripts/check-layers on small trees made here, one case a tree:
#  - includes down the layers and inside a folder pass;
#  - an include up the layers fails and names the file and line;
#  - two folders including each other fail as a folder circle;
#  - a circle of modules inside one folder is listed but passes, and fails
#    with --strict; the files of one module (the engine's) are not listed.
# Usage: check_layers_test.sh [PATH-TO-HOURDESK] (the program is not used)
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
check="$(realpath "$here/../scripts/check-layers")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

# tree NAME FILE=INCLUDES...: a tree with the layers low, high (and db)
# where each FILE includes the comma-separated INCLUDES.
tree() {
  local root="$work/$1"
  shift
  mkdir -p "$root/src/low" "$root/src/high" "$root/src/db"
  echo 'set(HD_FOLDERS db low high)' >"$root/CMakeLists.txt"
  local spec file list
  for spec in "$@"; do
    file=${spec%%=*}
    list=${spec#*=}
    : >"$root/src/$file"
    IFS=, read -ra includes <<<"$list"
    for inc in "${includes[@]}"; do
      [[ -n "$inc" ]] && echo "#include \"$inc\"" >>"$root/src/$file"
    done
  done
  echo "$root"
}

# expect NAME STATUS TEXT ROOT [OPTION]: the check's status and a line of its output.
expect() {
  local name=$1 status=$2 text=$3 root=$4 option=${5:-} out got=0
  out=$("$check" $option "$root" 2>&1) || got=$?
  if [[ "$got" != "$status" ]] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: status $got (want $status), output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
    passes=$((passes + 1))
  fi
}

root=$(tree clean "low/a.h=" "low/a.cpp=low/a.h" "high/b.h=low/a.h" "high/b.cpp=high/b.h,low/a.h")
expect "down the layers" 0 "all in order; 0 folder circles; 0 include circles" "$root"

root=$(tree upward "low/a.h=" "low/a.cpp=low/a.h,high/b.h" "high/b.h=")
expect "up the layers" 1 "src/low/a.cpp:2: low includes high/b.h of the higher layer high" "$root"

root=$(tree folders "low/a.h=high/b.h" "high/b.h=low/a.h")
expect "circle between folders" 1 "folder circle: src/high/ -> src/low/ -> src/high/" "$root"

root=$(tree inner "low/a.h=" "low/a.cpp=low/a.h,low/c.h" "low/c.h=" "low/c.cpp=low/c.h,low/a.h")
expect "circle inside a folder" 0 "include circle: src/low/a -> src/low/c -> src/low/a" "$root"
expect "circle inside a folder, strict" 1 "1 include circles inside a folder" "$root" --strict

root=$(tree engine "db/engine.h=db/dbf.h" "db/dbf.h=db/engine.h")
expect "one module in several files" 0 "0 include circles inside a folder" "$root" --strict

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
