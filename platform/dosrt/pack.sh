#!/usr/bin/env bash
# Makes a DOS program of the runtime: the real-mode stub as an MZ program whose maximum
# allocation covers its zeroed data and stack, with the 32-bit image behind it. The minimum is
# one paragraph, so that DOS loads the stub into a block too short for it and the stub itself
# says how much conventional memory it needs.
#
#   pack.sh MKEXE STUB.ELF STUB.BIN IMAGE.BIN OUT.EXE
set -euo pipefail
mkexe=$1 stub_elf=$2 stub_bin=$3 image_bin=$4 out=$5
sym() { nm "$stub_elf" | awk -v s="$1" '$3 == s { print $1 }'; }
file_end=$((16#$(sym __file_end)))
memory_end=$((16#$(sym __memory_end)))
paragraphs=$(( (memory_end - file_end + 15) / 16 + 32 ))
"$mkexe" "$stub_bin" "$out.stub" 1 "$paragraphs"
cat "$out.stub" "$image_bin" > "$out.tmp"
rm -f "$out.stub"
mv "$out.tmp" "$out"
