# bash completion for norvoctl: verbs, their options and the values of the options.
# Install as /usr/share/bash-completion/completions/norvoctl (or source it).
_norvoctl() {
  local cur prev verb i
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  verb=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      -*) ;;
      *) verb="${COMP_WORDS[i]}"; break ;;
    esac
  done

  local send_opts="--to --entry --book --at --confirm --ref --fine --standard --cover --no-cover --cover-only --comment --no-wait --help"
  case "$prev" in
    --confirm) COMPREPLY=($(compgen -W "none always failure success" -- "$cur")); return ;;
    --at) COMPREPLY=($(compgen -W "ASAP 17:00 23:00" -- "$cur")); return ;;
    --format)
      if [[ "$verb" == list ]]; then
        COMPREPLY=($(compgen -W "text tsv json" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "csv vcard" -- "$cur"))
      fi
      return ;;
    --book) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --to | --entry | --ref | --comment) return ;;
  esac

  case "$verb" in
    "")
      COMPREPLY=($(compgen -W "send list show withdraw resend delete purge phonebook --no-wait --help --version" -- "$cur")) ;;
    send | resend)
      if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$send_opts" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi ;;
    list) COMPREPLY=($(compgen -W "--queued --history --format --no-wait --help" -- "$cur")) ;;
    show | withdraw | delete)
      if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--no-wait --help" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi ;;
    purge) COMPREPLY=($(compgen -W "--yes --no-wait --help" -- "$cur")) ;;
    phonebook)
      local action=""
      for ((i = i + 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
          export | import) action="${COMP_WORDS[i]}"; break ;;
        esac
      done
      case "$action" in
        "") COMPREPLY=($(compgen -W "export import --help" -- "$cur")) ;;
        export)
          if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "--format --help" -- "$cur"))
          else
            COMPREPLY=($(compgen -f -- "$cur"))
          fi ;;
        import)
          if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "--merge --replace --format --help" -- "$cur"))
          else
            COMPREPLY=($(compgen -f -- "$cur"))
          fi ;;
      esac ;;
  esac
}
complete -F _norvoctl norvoctl
