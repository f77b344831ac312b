#!/usr/bin/env bash
# Checks the MZ header of a real-mode program built here: laid out like a .COM (CS and SS of
# FFF0h, IP 0100h, no relocations), the given minimum and maximum extra allocation, the stack
# inside the image, and a file of whole 512-byte pages that the header's page count matches.
#   check_header.sh FILE.EXE MIN MAX
set -euo pipefail
file=$1
want_min=$(($2))
want_max=$(($3))
word() { od -An -tu2 -j "$1" -N2 "$file" | tr -d ' '; }
size=$(stat -c %s "$file")
status=0
check() {  # NAME ACTUAL EXPECTED
  if [ "$2" != "$3" ]; then echo "$file: $1 is $2, expected $3"; status=1; fi
}
check signature "$(head -c 2 "$file")" MZ
check "file size modulo 512" $((size % 512)) 0
check "bytes in the last page" "$(word 2)" 0
check pages "$(word 4)" $((size / 512))
check relocations "$(word 6)" 0
check "header paragraphs" "$(word 8)" 2
check "minimum extra paragraphs" "$(word 10)" "$want_min"
check "maximum extra paragraphs" "$(word 12)" "$want_max"
check SS "$(word 14)" $((0xFFF0))
check IP "$(word 20)" $((0x100))
check CS "$(word 22)" $((0xFFF0))
sp=$(word 16)
if (( sp <= 0x100 || sp > 0x100 + size - 32 )); then echo "$file: SP $sp lies outside the image"; status=1; fi
[ $status -eq 0 ] && echo "$file: header as expected ($size bytes)"
exit $status
