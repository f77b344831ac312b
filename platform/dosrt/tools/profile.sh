#!/usr/bin/env bash
# Reads the profile that a DOS image of the runtime writes with NORVOPROF=<file> set and
# prints where the time went (the timer's samples by function) and where the invalid-opcode
# traps came from (by function, with their counts).
#
#   profile.sh IMAGE.ELF PROFILE.TXT [TOP]
#
# IMAGE.ELF is the linked image (build/platform/dosrt/obj/norvo_dos_exe.elf for NORVO.EXE).
set -euo pipefail
elf=$1
prof=$2
top=${3:-25}
tr -d '\r' < "$prof" > "${TMPDIR:-/tmp}/profile.$$"
p=${TMPDIR:-/tmp}/profile.$$
trap 'rm -f "$p" "$p.syms"' EXIT
# Function symbols sorted by address: start, size, demangled name.
nm -C --defined-only -S -n "$elf" | awk '$3 ~ /^[tTwW]$/ && NF >= 4 { a=$1; s=$2; $1=$2=$3=""; sub(/^ +/, ""); print a, s, $0 }' > "$p.syms"
sed -n 's/^\(ticks\|samples\|divisor\|traps\) /\1 /p' "$p"
ticks=$(awk '$1 == "ticks" { print $2 }' "$p")
divisor=$(awk '$1 == "divisor" { print $2 }' "$p")
samples=$(awk '$1 == "samples" { print $2 }' "$p")
echo "timer interrupts in the run: $(( ticks * divisor )); in protected mode (samples): $samples; the rest came in real mode (DOS, BIOS, idle)"
symbolize() {  # reads "address weight" lines, prints "weight name"
  awk -v syms="$p.syms" '
    function hex(s,   v, i, c) { v = 0; s = tolower(s); for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); v = v * 16 + c - 1 } return v }
    BEGIN { n = 0; while ((getline l < syms) > 0) { split(l, f, " "); st[n] = hex(f[1]); sz[n] = hex(f[2]); nm[n] = substr(l, length(f[1]) + length(f[2]) + 3); n++ } }
    function find(a,   lo, hi, mid) { lo = 0; hi = n - 1; while (lo < hi) { mid = int((lo + hi + 1) / 2); if (st[mid] <= a) lo = mid; else hi = mid - 1 } return (st[lo] <= a && a < st[lo] + sz[lo]) ? nm[lo] : sprintf("?%08x", a) }
    { a = hex($1); w[$1 == "FFFFFFFF" ? "(the stub: a call down)" : find(a)] += $2 }
    END { for (k in w) print w[k], k }'
}
echo "--- samples by function (of $samples)"
awk '$1 == "S" { print $2, 1 }' "$p" | symbolize | sort -rn | head -"$top"
echo "--- invalid-opcode traps by function (of $(awk '$1 == "traps" { print $2 }' "$p"))"
awk '$1 == "T" { print $2, $3 }' "$p" | symbolize | sort -rn | head -"$top"
