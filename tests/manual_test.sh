#!/usr/bin/env bash
# The manual page: mandoc's lint finds nothing, every section a user looks
# for is there, every command word of `hourdesk --help` has its entry and
# its exit status, and the prompt example works as written (with a timer
# and without one, nothing on standard error).
# Usage: manual_test.sh PATH-TO-HOURDESK
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH-TO-HOURDESK}")
source_dir=${HD_SOURCE_DIR:-$(dirname "${BASH_SOURCE[0]}")/..}
page="$source_dir/data/hourdesk.1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: $lint"
[[ -z $lint ]] || fail "mandoc -T lint: $lint"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "OUTPUT FORMATS" CONFIGURATION ENVIRONMENT FILES \
  "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "\.SH $section" "$page" || fail "no section $section"
done
# Each text is read whole before grep looks at it: with pipefail, a grep
# that stops at its first match would fail the pipeline it ends whenever
# the writer had not finished.
environment=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$page")
for variable in HOURDESK_INI TZ LANG TERM; do
  grep -q "$variable" <<<"$environment" || fail "ENVIRONMENT does not name $variable"
done

# Every command word: an entry under COMMANDS and its exit status.
words=$("$program" --help | sed -n '/^Commands/,$s/^  \([a-z][a-z]*\) .*/\1/p')
[[ -n $words ]] || fail "hourdesk --help lists no commands"
commands=$(sed -n '/^\.SH COMMANDS/,/^\.SH /p' "$page")
status=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page")
for word in $words; do
  grep -q "^\.B hourdesk $word\b" <<<"$commands" || fail "COMMANDS has no entry for $word"
  grep -qE "^\.BR? .*\b$word\b" <<<"$status" || fail "EXIT STATUS does not give $word's"
done

# The prompt example, as the page shows it.
shown_page=$(mandoc -T ascii "$page" | col -b)
prompt=$(grep -m1 -o "PS1='.*'" <<<"$shown_page")
[[ -n $prompt ]] || fail "no prompt example"
mkdir "$work/data" "$work/bin"
python3 "$source_dir/tests/lib/hd_fixture.py" "$work/data"
ln -s "$program" "$work/bin/hourdesk"
shown() {
  (cd "$work/data" && PATH="$work/bin:$PATH" bash --norc --noprofile -c "$prompt"'
    printf "%s" "${PS1@P}"')
}
got=$(shown 2>"$work/err")
# \$ shows as "#" for root.
[[ ($got == ' $ ' || $got == ' # ') && ! -s "$work/err" ]] || fail "prompt without a timer: '$got' $(cat "$work/err")"
python3 "$source_dir/tests/lib/hd_fixture.py" "$work/data" --timer 1:600
got=$(shown 2>"$work/err")
want='^2026-12-01  .* / .* / .*  0:1[01] [$#] $'
[[ $got =~ $want ]] || fail "prompt with a timer: '$got'"
echo "PASS"
