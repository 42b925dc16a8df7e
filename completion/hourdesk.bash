# bash completion for hourdesk: the command words, each command's options,
# the period words, formats and levels, and the texts of clients, projects
# and tasks. The commands and options come from `hourdesk --help` and
# `hourdesk COMMAND --help`, the texts from `hourdesk codes`, so the
# completion always matches the program installed.

# The words of the current line's --config, to ask the same files.
_hourdesk_config() {
  local i
  for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
    if [[ ${COMP_WORDS[i]} == --config ]]; then
      printf '%s\n' --config "${COMP_WORDS[i + 1]}"
      return
    fi
    if [[ ${COMP_WORDS[i]} == --config=* ]]; then
      printf '%s\n' "${COMP_WORDS[i]}"
      return
    fi
  done
}

# Offers the lines of standard input that begin with $cur, quoted for the
# shell (texts may hold blanks).
_hourdesk_offer() {
  local line
  while IFS= read -r line; do
    [[ -n $line && $line == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$line")")
  done
}

_hourdesk() {
  local cur prev words cword
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_CWORD:+${COMP_WORDS[COMP_CWORD - 1]}}
  COMPREPLY=()
  local program=${COMP_WORDS[0]}
  local command=${COMP_WORDS[1]}

  if ((COMP_CWORD == 1)); then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '-D -N -S -M -h --help --version' -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$("$program" --help 2>/dev/null |
        sed -n '/^Commands/,$s/^  \([a-z][a-z]*\) .*/\1/p')" -- "$cur")
      # Any other word is a configuration file.
      local file
      while IFS= read -r file; do COMPREPLY+=("$file"); done < <(compgen -f -- "$cur")
    fi
    return
  fi

  local -a config
  mapfile -t config < <(_hourdesk_config)
  case $prev in
    --period)
      mapfile -t COMPREPLY < <(compgen -W 'today yesterday week lastweek month lastmonth year lastyear' -- "$cur")
      return
      ;;
    --format)
      local formats='csv json'
      case $command in
        report) formats='text csv json html' ;;
        timer) formats='text json' ;;
      esac
      mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur")
      return
      ;;
    --times)
      mapfile -t COMPREPLY < <(compgen -W 'hh:mm hh.dd mins' -- "$cur")
      return
      ;;
    --by)
      # A comma list: the levels not given yet.
      local done=${cur%"${cur##*,}"} last=${cur##*,} level left=
      for level in date employee client project task; do
        [[ ,$done == *,$level,* ]] || left+=" $level"
      done
      mapfile -t COMPREPLY < <(compgen -P "$done" -W "$left" -- "$last")
      compopt -o nospace 2>/dev/null
      return
      ;;
    --client | --project | --task)
      _hourdesk_offer < <("$program" codes "${prev#--}" "${config[@]}" 2>/dev/null | cut -f2)
      return
      ;;
    --config | -o | --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$("$program" "$command" --help 2>/dev/null |
      grep -o -- '--[a-z][a-z-]*' | sort -u)" -- "$cur")
    return
  fi
  case $command in
    timer) ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W 'start stop' -- "$cur") ;;
    codes) ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W 'client project task employee' -- "$cur") ;;
    pull) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
  esac
}

complete -F _hourdesk hourdesk
