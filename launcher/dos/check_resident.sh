#!/usr/bin/env bash
# Checks that the resident part of the launcher's image calls and jumps only inside itself:
# the code that runs while the rest of the image is given back must not reach into it.
#   check_resident.sh NORVOSWP.ELF NORVOSWP.MAP
set -uo pipefail
elf=$1
map=$2
end=$(sed -n 's/^ *\(0x[0-9a-f]*\) *__resident_end = \..*/\1/p' "$map")
[ -n "$end" ] || { echo "FAIL: no __resident_end in $map"; exit 1; }
bad=0
checked=0
while read -r at target name; do
  checked=$((checked + 1))
  [ "$name" = "<program_main>" ] && continue  # the start code's call into the launcher
  if (( 16#$target >= end )); then
    echo "FAIL: resident code at $at reaches $target $name, past the resident end $end"
    bad=$((bad + 1))
  fi
done < <(objdump -d -m i8086 --stop-address="$end" "$elf" |
         sed -n 's/^ *\([0-9a-f]*\):.*\t\(call\|j[a-z]*\)[lw]\? *\([0-9a-f]\+\) \(<.*>\)$/\1 \3 \4/p')
(( checked > 10 )) || { echo "FAIL: only $checked branches found below $end"; exit 1; }
(( bad == 0 )) || exit 1
echo "resident part ends at $end; $checked branches stay inside it"
