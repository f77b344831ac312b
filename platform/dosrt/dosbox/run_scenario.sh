#!/usr/bin/env bash
# Runs one scenario of the DOS runtime (RTTEST.EXE) in DOSBox and judges its output files.
#
#   run_scenario.sh DOS_PROGRAMS_DIR SCENARIO WORK_DIR
#
# DOSBox runs headless with fixed cycles and a generated configuration; its exit code says
# nothing, only the files the batch file writes count. On failure every output file is shown.
# Under CI=true a missing dosbox fails the scenario.
set -uo pipefail

dos_dir=$1
scenario=$2
work=$3
# shellcheck source=../../../tests/support/dosbox.sh
source "$(dirname "$0")/../../../tests/support/dosbox.sh"
dosbox_need dosbox

rm -rf "$work"
mkdir -p "$work/c"
c=$work/c
cp "$dos_dir"/RTTEST.EXE "$c"/

out() { tr -d '\r' < "$c/$1" 2>/dev/null; }
expect_line() { out "$1" | grep -qxF -- "$2" || fail "$1 lacks the line: $2"; }
expect_text() { out "$1" | grep -qF -- "$2" || fail "$1 lacks: $2"; }
expect_no() { if out "$1" | grep -qF -- "$2"; then fail "$1 should not contain: $2"; fi; }
# MEM before and after: the same free conventional and extended memory.
expect_mem_back() {
  local a b
  a=$(out "$1" | grep -E 'conventional|extended')
  b=$(out "$2" | grep -E 'conventional|extended')
  [ -n "$a" ] || fail "$1: no MEM output"
  [ "$a" = "$b" ] || fail "memory not given back: before [$a] after [$b]"
}
# "CODE n" lines for the exit code of the previous program (ERRORLEVEL is "at least").
code_lines() {
  local file=$1 n
  for n in 0 1 7; do
    printf 'if errorlevel %d if not errorlevel %d echo CODE %d >> %s\r\n' "$n" $((n + 1)) "$n" "$file"
  done
  printf 'if errorlevel 255 echo CODE 255 >> %s\r\n' "$file"
}
batch() { printf '%s\r\n' "@echo off" "$@" > "$c/RUN.BAT"; }
add() { printf '%s\r\n' "$@" >> "$c/RUN.BAT"; }

case $scenario in
  runtime)
    batch "mem > MEM1.TXT" "RTTEST > OUT.TXT"
    code_lines CODE.TXT >> "$c/RUN.BAT"
    add "mem > MEM2.TXT" ;;
  exception)
    batch "mem > MEM1.TXT" "RTTEST CRASH > OUT.TXT"
    code_lines CODE.TXT >> "$c/RUN.BAT"
    add "mem > MEM2.TXT" "RTTEST > NEXT.TXT" ;;
  fault)
    batch "mem > MEM1.TXT" "RTTEST FAULT > OUT.TXT"
    code_lines CODE.TXT >> "$c/RUN.BAT"
    add "mem > MEM2.TXT" "RTTEST > NEXT.TXT" ;;
  profile)
    # NORVOPROF: the timer's samples and the trap sites in the file, as many as it says; a run
    # with the profiler on that ends in a CPU exception (the stub's way out) is reported as
    # ever, and the next program runs.
    batch "set NORVOPROF=C:\\PROF.TXT" "RTTEST GROW > OUT.TXT" "RTTEST CRASH > OUT2.TXT" "set NORVOPROF=" \
      "RTTEST > NEXT.TXT" ;;
  uncaught)
    batch "mem > MEM1.TXT" "RTTEST THROW > OUT.TXT"
    code_lines CODE.TXT >> "$c/RUN.BAT"
    add "mem > MEM2.TXT" ;;
  grow)
    batch "mem > MEM1.TXT" "RTTEST GROW > OUT.TXT"
    code_lines CODE.TXT >> "$c/RUN.BAT"
    add "mem > MEM2.TXT" ;;
  no_xms)
    dosbox_xms=false
    batch "RTTEST > OUT.TXT"
    code_lines CODE.TXT >> "$c/RUN.BAT"
    add "echo next > NEXT.TXT" ;;
  small_xms)
    dosbox_memsize=1
    batch "RTTEST > OUT.TXT"
    code_lines CODE.TXT >> "$c/RUN.BAT"
    add "echo next > NEXT.TXT" ;;
  *)
    echo "unknown scenario $scenario"; exit 2 ;;
esac

dosbox_run_batch "$work" c "$c"

case $scenario in
  runtime)
    for what in vector "map and string" "string growth" exception "F00042|ab  |ff|2.50"; do
      expect_line OUT.TXT "OK $what"
    done
    expect_no OUT.TXT FAILED
    expect_line OUT.TXT "RTTEST end"
    expect_line CODE.TXT "CODE 7"
    expect_mem_back MEM1.TXT MEM2.TXT ;;
  exception)
    expect_text OUT.TXT "NORVO stopped: CPU exception 0 (divide error) at 0008:"
    expect_text OUT.TXT "have been restored."
    expect_line CODE.TXT "CODE 255"
    expect_mem_back MEM1.TXT MEM2.TXT
    expect_line NEXT.TXT "RTTEST end" ;;
  fault)
    # Vector 0Dh is IRQ 5's too: with IRQ 5 not in service it is the exception, error code
    # the selector.
    expect_text OUT.TXT "NORVO stopped: CPU exception 13 (general protection) at 0008:"
    expect_text OUT.TXT ", error code 1234."
    expect_line CODE.TXT "CODE 255"
    expect_mem_back MEM1.TXT MEM2.TXT
    expect_line NEXT.TXT "RTTEST end" ;;
  profile)
    expect_line OUT.TXT "RTTEST end"
    expect_line PROF.TXT "divisor 16"
    out PROF.TXT | grep -qE '^samples [1-9][0-9]*$' || fail "PROF.TXT: no samples"
    [ "$(out PROF.TXT | grep -cE '^S [0-9A-F]{8}$')" = "$(out PROF.TXT | awk '$1 == "samples" { print $2 }')" ] ||
      fail "PROF.TXT: the samples do not match their count"
    traps=$(out PROF.TXT | awk '$1 == "traps" { print $2 }')
    sites=$(out PROF.TXT | awk '$1 == "T" { n += $3 } END { print n + 0 }')
    [ -n "$traps" ] && [ "$traps" = "$sites" ] || fail "PROF.TXT: $traps traps, $sites at the sites"
    expect_text OUT2.TXT "NORVO stopped: CPU exception 0 (divide error)"
    expect_line NEXT.TXT "RTTEST end" ;;
  uncaught)
    expect_line OUT.TXT "NORVO stopped: an unexpected internal error."
    expect_line CODE.TXT "CODE 255"
    expect_mem_back MEM1.TXT MEM2.TXT ;;
  grow)
    expect_line OUT.TXT "OK heap grown to 6 MB"
    out OUT.TXT | grep -qE '^XMS now [0-9]{4,} KB$' || fail "OUT.TXT: no grown XMS figure"
    expect_line CODE.TXT "CODE 7"
    expect_mem_back MEM1.TXT MEM2.TXT ;;
  no_xms)
    expect_line OUT.TXT "NORVO cannot start: no XMS driver is loaded."
    expect_line CODE.TXT "CODE 1"
    expect_line NEXT.TXT "next" ;;
  small_xms)
    out OUT.TXT | grep -qE '^NORVO cannot start: it needs [0-9]+ KB of extended memory \(XMS\) in one block, and only [0-9]+ KB are free\.$' ||
      fail "OUT.TXT: no too-little-XMS message"
    expect_line CODE.TXT "CODE 1"
    expect_line NEXT.TXT "next" ;;
esac

dosbox_finish "$c"/*.TXT "$work/dosbox.log"
