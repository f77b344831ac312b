#!/usr/bin/env bash
# The bash completion offers every verb, and for each verb every option its --help names.
# usage: completion_test.sh <norvoctl binary> <norvoctl.bash>
set -u
bin="$1"
source "$2"
fail=0
complete_words() {  # the words offered after "norvoctl $*"
  COMP_WORDS=(norvoctl "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _norvoctl
  printf '%s\n' "${COMPREPLY[@]}"
}
verbs=$(complete_words "")
for verb in send list show withdraw resend delete purge phonebook; do
  grep -qx "$verb" <<<"$verbs" || { echo "verb $verb not offered"; fail=1; }
done
for verb in send list show withdraw resend delete purge; do
  offered=$(complete_words "$verb" "--")
  for opt in $("$bin" "$verb" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qx -- "$opt" <<<"$offered" || { echo "$verb: $opt not offered"; fail=1; }
  done
done
for action in export:0 import:1; do
  lines=${action#*:}
  action=${action%:*}
  offered=$(complete_words phonebook "$action" "--")
  for opt in $("$bin" phonebook --help | grep -A"$lines" -- "phonebook $action" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qx -- "$opt" <<<"$offered" || { echo "phonebook $action: $opt not offered"; fail=1; }
  done
done
[ "$(complete_words send doc --confirm "")" = "$(printf 'none\nalways\nfailure\nsuccess')" ] ||
  { echo "--confirm values not offered"; fail=1; }
exit $fail
