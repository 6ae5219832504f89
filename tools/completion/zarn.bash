# bash completion for zarn (installed as .../bash-completion/completions/zarn).
_zarn() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi
  local commands="listen send request peers shell help --help --version"
  if [ "$cword" -eq 1 ]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi
  case $prev in
    -b | --bus)
      COMPREPLY=($(compgen -W "${ZARNBUS:-127.255.255.255:2010}" -- "$cur"))
      return
      ;;
    -n | --name | --peers | --count | --timeout | --wait-for | --matching)
      return
      ;;
  esac
  local common="-b --bus -n --name -q --quiet --refuse-die -h --help --version"
  local options
  case ${words[1]} in
    listen) options="$common --count --timeout --raw --json -t --time --" ;;
    send) options="$common --peers --wait-for --matching --timeout --" ;;
    request) options="$common --timeout --raw --json -t --time --" ;;
    peers) options="$common --timeout --patterns" ;;
    shell) options="$common" ;;
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}
complete -F _zarn zarn
