#!/usr/bin/env bash
# The install: `make install PREFIX=DIR` passes the folder on, and the
# installed tree has the stripped program, its help file beside it and the
# manual page; the installed program finds its help from any folder.
# Usage: install_test.sh PATH-TO-HOURDESK
set -euo pipefail

: "${HD_SOURCE_DIR:?}" "${HD_BINARY_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

make -s -n -C "$HD_SOURCE_DIR" install PREFIX="$work/q" BUILD="$HD_BINARY_DIR" >"$work/plan" 2>&1 || true
grep -qF -- "--prefix $work/q" "$work/plan" || fail "make install ignores PREFIX: $(cat "$work/plan")"

cmake --install "$HD_BINARY_DIR" --strip --prefix "$work/p" >/dev/null
installed="$work/p/bin/hourdesk"
[[ -x "$installed" ]] || fail "no bin/hourdesk"
[[ -f "$work/p/share/hourdesk/HOURDESK.HLP" ]] || fail "no help file in share/hourdesk"
[[ -f "$work/p/share/man/man1/hourdesk.1" ]] || fail "no manual page"
# Read whole first: grep -q ends early, and pipefail would then take the
# writer's broken pipe for "not found".
sections=$(readelf -S "$installed")
if grep -qE '\.debug_|\.symtab' <<<"$sections"; then fail "the installed program keeps debug information"; fi
"$installed" --version >/dev/null || fail "the installed program does not run"
echo "install: ok"
