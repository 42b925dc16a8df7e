#!/usr/bin/env bash
# The PostgreSQL client library is loaded only by `hourdesk push` and
# `pull`, so that no other start pays for it:
#  - the program does not name libpq among the libraries it needs;
#  - with a libpq.so.5 that cannot be loaded found first, push and pull
#    each give one line naming the library and the loader's reason, status
#    1, nothing on standard output, and the data folder stays as it was
#    (no HOURDESK.UID made, no pull folder made); the reading commands
#    still work.
# Usage: client_library_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
here=$(dirname "${BASH_SOURCE[0]}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Read whole first: grep -q ends early, and pipefail would then take the
# writer's broken pipe for "not found".
needed=$(readelf -d "$program")
if grep -q 'NEEDED.*libpq' <<<"$needed"; then
  fail "the program links libpq: $(readelf -d "$program" | grep NEEDED)"
fi

folder="$work/data"
mkdir "$folder" "$work/lib"
python3 "$here/lib/hd_fixture.py" "$folder"
printf 'not a shared library\n' >"$work/lib/libpq.so.5"
(cd "$folder" && ls -l --time-style=+%s.%N) >"$work/before"

cases=("push" "pull $work/office")
for c in "${cases[@]}"; do
  read -r -a args <<<"$c"
  set +e
  (cd "$folder" && LD_LIBRARY_PATH="$work/lib" "$program" "${args[@]}") >"$work/out" 2>"$work/err"
  status=$?
  set -e
  [[ $status == 1 ]] || fail "$c: status $status"
  [[ ! -s "$work/out" ]] || fail "$c: output: $(cat "$work/out")"
  [[ $(wc -l <"$work/err") == 1 ]] || fail "$c: not one line: $(cat "$work/err")"
  grep -q "^hourdesk ${args[0]}: cannot load the PostgreSQL client library libpq.so.5: .*libpq.so.5" "$work/err" ||
    fail "$c: message: $(cat "$work/err")"
done

[[ ! -e "$work/office" ]] || fail "pull made its folder"
(cd "$folder" && ls -l --time-style=+%s.%N) >"$work/after"
cmp -s "$work/before" "$work/after" || fail "the data folder changed: $(diff "$work/before" "$work/after")"
(cd "$folder" && LD_LIBRARY_PATH="$work/lib" "$program" cards --all --format csv) >/dev/null ||
  fail "cards does not run without libpq"
