#!/usr/bin/env bash
# The bash completion script, through bash itself: it registers itself for
# hourdesk, offers the command words, each command's options, the period
# words and the texts of the lists (asked of hourdesk), and `make install`
# puts it where bash-completion looks.
# Usage: completion_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source_dir=${HD_SOURCE_DIR:-$(dirname "${BASH_SOURCE[0]}")/..}
script="$source_dir/completion/hourdesk.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir "$work/data" "$work/bin"
python3 "$source_dir/tests/lib/hd_fixture.py" "$work/data"
ln -s "$program" "$work/bin/hourdesk"

# Each case: the words of the line (the last one is being completed) and
# the words offered, one per line.
offered() {
  (cd "$work/data" && PATH="$work/bin:$PATH" bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _hourdesk
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}"' completion "$script" "$@")
}

registered=$(bash --norc --noprofile -c 'source "$1"; complete -p hourdesk' completion "$script")
[[ $registered == "complete -F _hourdesk hourdesk" ]] || fail "complete -p: $registered"

check() {
  local want=$1
  shift
  local got
  got=$(offered "$@" | sort | tr '\n' ' ')
  [[ $got == "$want" ]] || fail "'$*': offered '$got', want '$want'"
}
check "report " hourdesk re
check "--people --percent --period " hourdesk report --pe
check "cards check codes " hourdesk c
check "lastmonth lastweek lastyear " hourdesk cards --period la
check "start stop " hourdesk timer ""
check "pull push " hourdesk pu
mkdir "$work/data/office"
check "office " hourdesk pull of
check "csv html json text " hourdesk report --format ""
check "client,date client,employee client,project client,task " hourdesk report --by client,
check "task,client,date task,client,employee task,client,project " hourdesk report --by task,client,
check "--client --config " hourdesk cards --c
# Texts of the lists, quoted for the shell.
check 'Acme\,\ Inc. Café\ Müller The\ \"Best\"\ Co ' hourdesk cards --client ""
check 'Website ' hourdesk cards --project W
check '' hourdesk cards --config "$work/none.ini" --task ""

# make install puts it where bash-completion looks.
if [[ -n ${HD_BINARY_DIR:-} ]]; then
  cmake --install "$HD_BINARY_DIR" --prefix "$work/prefix" >/dev/null
  cmp -s "$script" "$work/prefix/share/bash-completion/completions/hourdesk" ||
    fail "not installed in share/bash-completion/completions"
fi
echo "PASS"
