#!/usr/bin/env bash
# Runs one launcher scenario in DOSBox and checks its output files.
#
#   run_scenario.sh DOS_PROGRAMS_DIR SCENARIO WORK_DIR
#
# DOS_PROGRAMS_DIR holds NORVOSWP.EXE and the test programs (WP, FILL, KEYS, TICKS, CPY, HELD). The
# scenario's batch file runs in a fresh folder mounted as C: (and D: where needed); DOSBox runs
# headless with fixed cycles and is ended with SIGTERM if it does not exit by itself, since
# SIGKILL would lose its redirected output. DOSBox's exit code says nothing: only the output
# files count. On failure every output file is shown.
set -uo pipefail

dos_dir=$1
scenario=$2
work=$3
# shellcheck source=../../tests/support/dosbox.sh
source "$(dirname "$0")/../../tests/support/dosbox.sh"
# DOSBox is looked up when the test runs: without it a developer's run skips loudly, under
# CI=true the scenario fails.
dosbox_need dosbox

rm -rf "$work"
mkdir -p "$work/c" "$work/d"
c=$work/c
cp "$dos_dir"/NORVOSWP.EXE "$dos_dir"/WP.EXE "$dos_dir"/FILL.EXE "$dos_dir"/KEYS.EXE "$dos_dir"/TICKS.EXE "$dos_dir"/CPY.EXE "$dos_dir"/HELD.EXE "$c"/
# The launcher runs under DOSBox's own DOS as it comes: EMS and upper memory on.
dosbox_ems=true
dosbox_umb=true
dosbox_timeout=30

# The text of a DOS output file without carriage returns.
out() { tr -d '\r' < "$c/$1" 2>/dev/null; }

expect_line() {  # FILE LINE: the file has exactly this line
  out "$1" | grep -qxF -- "$2" || fail "$1 lacks the line: $2"
}
expect_no() {  # FILE TEXT: the text occurs nowhere in the file
  if out "$1" | grep -qF -- "$2"; then fail "$1 should not contain: $2"; fi
}
wp_ok() {  # FILE: WP found its memory, header and the chain as it left them
  expect_line "$1" "WP memory intact"
  expect_line "$1" "WP header intact"
  out "$1" | grep -qE '^WP chain valid' || fail "$1: the memory chain is not valid afterwards"
}
hex() { echo $((16#$1)); }
wp_block() { out "$1" | sed -n 's/^WP block \([0-9A-F]*\) size \([0-9A-F]*\)$/\1 \2/p' | head -1; }
# FILL held WP's released memory up to the end of WP's block: prints "covered" or "past".
fill_covers() {
  local file=$1 seg size
  read -r seg size < <(wp_block "$file")
  [ -n "${seg:-}" ] || { fail "$file: no WP block line"; return; }
  local first=$(( $(hex "$seg") + 5 )) end=$(( $(hex "$seg") + $(hex "$size") - 1 ))
  local f l result=""
  while read -r f l; do
    f=$(hex "$f"); l=$(hex "$l")
    if (( f >= first && f <= end && l >= end )); then
      if (( l > end )); then result=past; else result=${result:-covered}; fi
    fi
  done < <(out "$file" | sed -n 's/^FILL \([0-9A-F]*\)-\([0-9A-F]*\)$/\1 \2/p')
  echo "$result"
}
expect_fill_got_wp() {
  [ -n "$(fill_covers "$1")" ] || fail "$1: the command did not receive WP's released memory"
}
file_size() { stat -c %s "$1" 2>/dev/null || echo missing; }

batch() { printf '%s\r\n' "@echo off" "$@" > "$c/RUN.BAT"; }

case $scenario in
  plain)
    batch "set NORVOCMD=FILL" "WP 2000 C > OUT.TXT" ;;
  listing)
    batch "set NORVOCMD=FILL" "KEYS 2" "WP 2000 C ? > OUT.TXT" ;;
  size)
    batch "set NORVOCMD=FILL" "WP 3100 C XYZ . > OUT1.TXT" "DEL SWAPFILE.TMP" \
          "WP 30D3 C WP . > OUT2.TXT" ;;
  missing_dir)
    batch "set NORVOCMD=FILL" "set NORVOSWP=C:\\NODIR\\X.SWP" "WP 2000 C > OUT.TXT" ;;
  drive_dir)
    mkdir -p "$c/WORK" "$c/OTHER" "$work/d/SUB"
    printf '%s\r\n' "@echo off" "C:\\FILL" "cd \\OTHER" "D:" "cd \\SUB" > "$c/CHG.BAT"
    batch "set PATH=Z:\\;C:\\" "set NORVOCMD=C:\\CHG.BAT" "set NORVOSWP=SWAP.TMP" "cd \\WORK" \
          "C:\\WP 2000 C > C:\\OUT.TXT" "cd > C:\\WHERE.TXT" "D:" "cd > C:\\WHERED.TXT" "C:" ;;
  rest)
    batch "set NORVOCMD=FILL" "KEYS 2" "WP 2000 D wp  hello   'Mixed  Case' ? > OUT1.TXT" \
          "WP 2000 D WP/X  a;gone > OUT2.TXT" ;;
  no_match)
    batch "set NORVOCMD=FILL" "WP 2000 C NOSUCH > OUT.TXT" ;;
  environment)
    mkdir -p "$c/TMP"
    batch "set NORVOCMD=FILL" "set NORVOSWP=C:\\TMP\\X.SWP" "WP 2000 C > OUT1.TXT" \
          "set NORVOSWP=" "set NORVOSWPX=C:\\TMP\\Y.SWP" "WP 2000 C > OUT2.TXT" \
          "set NORVOCMD=" "set NORVOCMDFILL=X" "WP 2000 C > OUT3.TXT" \
          "set NORVOCMDFILL=" "WP 2000 C > OUT4.TXT" ;;
  free_behind)
    batch "set NORVOCMD=FILL" "WP 2000 D > OUT.TXT" "TICKS > AFTER.TXT" ;;
  lost_image)
    # The launcher cannot read the rest of its image back and must put WP back with its
    # resident part alone. First the command renames NORVOSWP.EXE (HELD shows the launcher's
    # blocks; FILL then overwrites everything free, the part given back too); then it puts
    # a copy in its place that differs in one byte of that part.
    printf '%s\r\n' "@echo off" "REN C:\\NORVOSWP.EXE NORVOSWP.OLD" "C:\\HELD" "C:\\FILL" > "$c/LOSE.BAT"
    printf '%s\r\n' "@echo off" "COPY C:\\NORVOSWP.NEW C:\\NORVOSWP.EXE" "C:\\FILL" > "$c/CHANGE.BAT"
    cp "$c/NORVOSWP.EXE" "$c/NORVOSWP.NEW"
    last=$(od -An -v -tu1 -w1 "$c/NORVOSWP.NEW" | awk '$1 != 0 { n = NR - 1 } END { print n }')
    printf "\\$(printf '%03o' $(( $(od -An -tu1 -j "$last" -N1 "$c/NORVOSWP.NEW") ^ 255 )))" |
      dd of="$c/NORVOSWP.NEW" bs=1 seek="$last" conv=notrunc status=none
    batch "set NORVOCMD=C:\\LOSE.BAT" "WP 2000 C > OUT.TXT" "REN NORVOSWP.OLD NORVOSWP.EXE" \
          "set NORVOCMD=C:\\CHANGE.BAT" "WP 2000 C > OUT2.TXT" ;;
  nested)
    # The command starts another WP, which runs the launcher again: with the same swap file
    # the inner launcher must refuse (the outer one holds it); with its own it may go on.
    printf '%s\r\n' "@echo off" "set NORVOCMD=FILL" "C:\\WP 1000 C > C:\\INNER1.TXT" > "$c/INNER1.BAT"
    printf '%s\r\n' "@echo off" "set NORVOCMD=FILL" "set NORVOSWP=C:\\INNER.SWP" \
           "C:\\WP 1000 C > C:\\INNER2.TXT" > "$c/INNER2.BAT"
    batch "set NORVOCMD=C:\\INNER1.BAT" "WP 2000 C > OUT1.TXT" "set NORVOCMD=C:\\INNER2.BAT" \
          "WP 2000 C > OUT2.TXT" ;;
  device)
    mkdir -p "$c/TMP"
    devices=("C:\\NUL" "C:\\TMP\\CON.SWP" "PRN" "AUX.TMP" "LPT1" "C:\\TMP\\COM1.X")
    steps=("set NORVOCMD=FILL")
    for i in "${!devices[@]}"; do steps+=("set NORVOSWP=${devices[$i]}" "WP 2000 C > OUT$i.TXT"); done
    batch "${steps[@]}" ;;
  relative)
    # NORVOSWP names a file in D:'s current directory, and the command changes that directory.
    mkdir -p "$work/d/ONE" "$work/d/TWO"
    printf '%s\r\n' "@echo off" "D:" "cd \\TWO" "C:" "C:\\FILL" > "$c/CHG2.BAT"
    batch "set PATH=Z:\\;C:\\" "D:" "cd \\ONE" "C:" "set NORVOCMD=C:\\CHG2.BAT" "set NORVOSWP=D:SWAP.TMP" \
          "WP 2000 C > OUT.TXT" "D:" "cd > C:\\WHERED.TXT" "C:" ;;
  retry)
    # The command empties the held swap file and puts a good copy under its name: the
    # read-back through the held handle fails, a retry opens the file again by its full path.
    # The answer R is stuffed before. (Giving up cannot be shown here: WP's own code is part
    # of the memory that is then lost.)
    : > "$c/EMPTY.TXT"
    printf '%s\r\n' "@echo off" "C:\\FILL" "COPY C:\\SWAPFILE.TMP C:\\SAVED.TMP > NUL" \
           "TYPE C:\\EMPTY.TXT > C:\\SWAPFILE.TMP" "DEL C:\\SWAPFILE.TMP" "REN C:\\SAVED.TMP SWAPFILE.TMP" > "$c/SPOIL.BAT"
    batch "set NORVOCMD=C:\\SPOIL.BAT" "KEYS R" "WP 2000 C > OUT1.TXT" ;;
  handlers)
    batch "set NORVOCMD=HELD" "WP 2000 C > OUT.TXT" ;;
  folder)
    # A folder as the swap file: DOS answers the create with an error that the CREATE_FILE
    # messages do not list.
    mkdir -p "$c/TMP"
    batch "set NORVOCMD=FILL" "set NORVOSWP=C:\\TMP" "WP 2000 C > OUT.TXT" ;;
  full_disk)
    # A blank 360 KiB FAT12 floppy image as A:, too small for a 512 KiB block.
    img=$c/FLOPPY.IMG
    head -c 368640 /dev/zero > "$img"
    printf '\xEB\x3C\x90MSDOS5.0\x00\x02\x02\x01\x00\x02\x70\x00\xD0\x02\xFD\x02\x00\x09\x00\x02\x00' |
      dd of="$img" conv=notrunc status=none
    printf '\x55\xAA' | dd of="$img" bs=1 seek=510 conv=notrunc status=none
    for fat in 512 1536; do printf '\xFD\xFF\xFF' | dd of="$img" bs=1 seek=$fat conv=notrunc status=none; done
    batch "imgmount a C:\\FLOPPY.IMG -t floppy > MOUNT.TXT" "set NORVOCMD=FILL" "set NORVOSWP=A:\\SWAP.TMP" \
          "WP 8000 C > OUT.TXT" ;;
  measure)
    # Host timestamps of marker files around five runs of each step, in one DOSBox run.
    head -c 524288 /dev/urandom > "$c/BIG.DAT"
    steps=("echo x > S0.TXT")
    for i in 1 2 3 4 5; do steps+=("COPY BIG.DAT BIG$i.DAT > NUL"); done
    steps+=("echo x > S1.TXT")
    for i in 1 2 3 4 5; do steps+=("WP 8000 CT > A$i.TXT"); done
    steps+=("echo x > S2.TXT")
    for i in 1 2 3 4 5; do steps+=("WP 8000 CT NOSUCH > B$i.TXT"); done
    steps+=("echo x > S3.TXT")
    for i in 1 2 3 4 5; do steps+=("%COMSPEC% /C REM"); done
    steps+=("echo x > S4.TXT")
    for i in 1 2 3 4 5; do steps+=("CPY BIG.DAT CPY$i.DAT"); done
    steps+=("echo x > S5.TXT" "WP 8000 C > CHECK.TXT" "set NORVOCMD=HELD" "WP 8000 C > HELD.TXT")
    batch "set NORVOCMD=REM" "${steps[@]}" ;;
  *)
    echo "unknown scenario $scenario"; exit 2 ;;
esac

start=$(date +%s.%N)
dosbox_run_batch "$work" c "$c" d "$work/d"
elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')

case $scenario in
  plain)
    wp_ok OUT.TXT
    expect_fill_got_wp OUT.TXT
    [ "$(file_size "$c/SWAPFILE.TMP")" = 131072 ] || fail "SWAPFILE.TMP is not 131072 bytes"
    # Outside listing mode the launcher prints nothing.
    extra=$(out OUT.TXT | grep -vE '^(WP |FILL )')
    [ -z "$extra" ] || fail "unexpected output: $extra" ;;
  listing)
    wp_ok OUT.TXT
    read -r seg size < <(wp_block OUT.TXT)
    lines=$(out OUT.TXT | sed 's/^press any key to continue \.\.\.//' | grep -E ' -->  ')
    # Every listing line has the layout and a byte count of 16 times the paragraphs, and each
    # block follows the one before it.
    prev=""
    while IFS= read -r line; do
      [[ $line =~ ^([0-9A-F]{4})\ --\>\ \ ([0-9A-F]{4})\ \(([0-9A-F]{4})h,\ ([ 0-9]{8})\)\ \ (.*)$ ]] \
        || { fail "badly formed listing line: '$line'"; continue; }
      d=$(hex "${BASH_REMATCH[1]}"); p=$(hex "${BASH_REMATCH[3]}"); bytes=${BASH_REMATCH[4]// /}
      (( bytes == p * 16 )) || fail "byte count of '$line'"
      [ -z "$prev" ] || (( d == prev )) || fail "'$line' does not follow the block before it"
      prev=$(( d + p + 1 ))
    done <<< "$lines"
    expect_line OUT.TXT "$seg -->  $seg (2000h,   131072)  WP"
    echo "$lines" | grep -qE '\(....h, +[0-9]+\)  \*\* DOS \*\*$' || fail "no block owned by DOS listed"
    echo "$lines" | grep -qE '  NORVOSWP$' || fail "the launcher's own block is not listed"
    # The texts around the command, in order.
    want=$(printf '%s\n' "$seg -->  $seg (2000h,   131072)  WP" "norvocmd =FILL" "norvoswp " \
           "using swapfile \\SWAPFILE.TMP" "" "invoking program:  /C FILL " \
           "press any key to continue ...FILL tail []")
    got=$(out OUT.TXT | grep -A6 -xF "$seg -->  $seg (2000h,   131072)  WP")
    [ "$got" = "$want" ] || fail "texts before the command differ:"$'\n'"$got"
    out OUT.TXT | grep -qE '^press any key to continue \.\.\.[0-9A-F]{4} -->  ' \
      || fail "the second key wait is not followed by the next listing line"
    expect_line OUT.TXT "program completed"
    expect_fill_got_wp OUT.TXT
    resident=$(echo "$lines" | sed -n 's/^.*(\(....\)h, *\([0-9]*\))  NORVOSWP$/\2/p' | awk '{ s += $1 } END { print s }')
    echo "launcher memory as listed before the command (its blocks): $resident bytes" ;;
  size)
    wp_ok OUT1.TXT
    expect_fill_got_wp OUT1.TXT
    wp_ok OUT2.TXT
    expect_no OUT2.TXT "FILL"
    [ -e "$c/SWAPFILE.TMP" ] && fail "a block under 200,000 bytes was swapped" ;;
  missing_dir)
    wp_ok OUT.TXT
    expect_no OUT.TXT "FILL"
    got=$(out OUT.TXT | grep -B1 -F "%SYS-CREATE_FILE:")
    want=$(printf '%s\n' "" "%SYS-CREATE_FILE:  Path not found (C:\\NODIR\\X.SWP)")
    [ "$got" = "$want" ] || fail "the report differs: '$got'" ;;
  drive_dir)
    wp_ok OUT.TXT
    expect_fill_got_wp OUT.TXT
    expect_line WHERE.TXT 'C:\WORK'
    [ "$(file_size "$c/WORK/SWAP.TMP")" = 131072 ] || fail "the swap file is not in C:\\WORK"
    [ -e "$work/d/SUB/SWAP.TMP" ] && fail "a swap file was made on D:"
    expect_line WHERED.TXT 'D:\SUB' ;;
  rest)
    wp_ok OUT1.TXT
    expect_line OUT1.TXT $'invoking program:  /C FILL HELLO \x7FMixed  Case\x7F'
    wp_ok OUT2.TXT
    expect_line OUT2.TXT "FILL tail [ X A]" ;;
  no_match)
    wp_ok OUT.TXT
    expect_no OUT.TXT "FILL"
    extra=$(out OUT.TXT | grep -v '^WP ')
    [ -z "$extra" ] || fail "unexpected output: $extra"
    [ -e "$c/SWAPFILE.TMP" ] && fail "a swap file was written" ;;
  environment)
    for f in OUT1.TXT OUT2.TXT OUT3.TXT OUT4.TXT; do wp_ok $f; done
    [ "$(file_size "$c/TMP/X.SWP")" = 131072 ] || fail "NORVOSWP=C:\\TMP\\X.SWP was not used"
    [ -e "$c/TMP/Y.SWP" ] && fail "NORVOSWPX was taken for NORVOSWP"
    [ "$(file_size "$c/SWAPFILE.TMP")" = 131072 ] || fail "the default swap file was not used"
    expect_fill_got_wp OUT1.TXT
    expect_fill_got_wp OUT2.TXT
    expect_line OUT3.TXT "FILL tail [ =X]"
    expect_no OUT4.TXT "FILL"
    expect_line OUT4.TXT "NORVOCMD is not set: there is no command to run" ;;
  free_behind)
    wp_ok OUT.TXT
    [ "$(fill_covers OUT.TXT)" = past ] || fail "the released memory was not merged with the free block behind WP"
    out AFTER.TXT | grep -q '^T ' || fail "DOS did not run a program after the launcher" ;;
  lost_image)
    for f in OUT.TXT OUT2.TXT; do
      wp_ok $f
      expect_fill_got_wp $f
      expect_line $f "the launcher could not read itself back from its program file and ends here"
      expect_line $f "the application's memory was restored"
    done
    cmp -s "$c/NORVOSWP.EXE" "$c/NORVOSWP.NEW" || fail "the changed copy did not replace NORVOSWP.EXE"
    read -r lseg lsize < <(out OUT.TXT | sed -n 's/^HELD \([0-9A-F]\{4\}\) \([0-9A-F]\{4\}\)$/\1 \2/p' | tail -1)
    if [ -z "${lseg:-}" ]; then
      fail "HELD did not list the launcher's block"
    else
      # The part given back runs from behind the kept block to the end of the loaded image.
      from=$(( $(hex "$lseg") + $(hex "$lsize") + 1 ))
      to=$(( $(hex "$lseg") + ($(file_size "$c/NORVOSWP.NEW") - 32) / 16 + 16 ))
      hit=""
      while read -r f; do
        (( $(hex "$f") >= from && $(hex "$f") < to )) && hit=yes
      done < <(out OUT.TXT | sed -n 's/^FILL \([0-9A-F]*\)-[0-9A-F]*$/\1/p')
      [ -n "$hit" ] || fail "FILL did not overwrite the part the launcher gave back"
    fi ;;
  nested)
    for f in OUT1.TXT INNER1.TXT OUT2.TXT INNER2.TXT; do wp_ok $f; done
    expect_no INNER1.TXT "FILL"
    out INNER1.TXT | grep -qxE 'the swap file C:\\SWAPFILE\.TMP is held by the launcher in memory block [0-9A-F]{4}: the command was not run' \
      || fail "the inner launcher did not refuse the outer one's swap file"
    [ "$(file_size "$c/SWAPFILE.TMP")" = 131072 ] || fail "SWAPFILE.TMP does not hold the outer WP's 131072 bytes"
    expect_fill_got_wp INNER2.TXT
    [ "$(file_size "$c/INNER.SWP")" = 65536 ] || fail "the inner launcher did not use its own swap file" ;;
  device)
    for i in "${!devices[@]}"; do
      wp_ok OUT$i.TXT
      expect_no OUT$i.TXT "FILL"
      expect_line OUT$i.TXT "the swap file ${devices[$i]} is a device, not a file: the command was not run"
    done ;;
  relative)
    wp_ok OUT.TXT
    expect_fill_got_wp OUT.TXT
    expect_no OUT.TXT "NOT restored"
    [ "$(file_size "$work/d/ONE/SWAP.TMP")" = 131072 ] || fail "the swap file is not in D:\\ONE"
    [ -e "$work/d/TWO/SWAP.TMP" ] && fail "a swap file was looked for or made in D:\\TWO"
    expect_line WHERED.TXT 'D:\TWO' ;;
  retry)
    prompt="the swap file C:\\SWAPFILE.TMP could not be read back: press R to retry, any other key to give up"
    wp_ok OUT1.TXT
    expect_fill_got_wp OUT1.TXT
    expect_line OUT1.TXT "$prompt"
    expect_no OUT1.TXT "NOT restored"
    out OUT1.TXT | grep -q "^%SYS-" && fail "a short read-back is not a DOS error: nothing to report"
    [ "$(file_size "$c/SWAPFILE.TMP")" = 131072 ] || fail "the good copy is not the swap file" ;;
  handlers)
    wp_ok OUT.TXT
    segs=" $(out OUT.TXT | sed -n 's/^HELD \([0-9A-F]\{4\}\) [0-9A-F]\{4\}$/\1/p' | tr '\n' ' ')"
    # Some prefix up the command's chain of parents was started with the launcher's handlers:
    # INT 24h "mov al, 3; iret" (Fail) and INT 23h "iret" (ignore), inside the launcher's block.
    found=""
    while read -r s23 b23 s24 b24; do
      seg23=${s23%%:*}; seg24=${s24%%:*}
      [[ $segs == *" $seg23 "* && $segs == *" $seg24 "* && $b24 == B003CF && $b23 == CF* ]] && found=yes
    done < <(out OUT.TXT | sed -n 's/^HELD vectors [0-9A-F]\{4\} 23 \([0-9A-F:]*\) \([0-9A-F]*\) 24 \([0-9A-F:]*\) \([0-9A-F]*\)$/\1 \2 \3 \4/p')
    [ -n "$found" ] || fail "the command was not started with the launcher's INT 23h and INT 24h handlers" ;;
  folder)
    wp_ok OUT.TXT
    expect_no OUT.TXT "FILL"
    expect_line OUT.TXT "%SYS-CREATE_FILE:  Error code 2 (C:\\TMP)" ;;
  full_disk)
    wp_ok OUT.TXT
    expect_no OUT.TXT "FILL"
    expect_line OUT.TXT "the swap file A:\\SWAP.TMP could not be written whole (the disk is full): the command was not run"
    # What was written stays on the disk: the root directory entry of SWAP.TMP.
    kept=""
    for i in $(seq 0 111); do
      at=$((2560 + i * 32))
      if [ "$(dd if="$img" bs=1 skip=$at count=11 status=none | tr '\0' '.')" = "SWAP    TMP" ]; then
        kept=$(od -An -tu4 -j $((at + 28)) -N4 "$img" | tr -d ' ')
      fi
    done
    [ -n "$kept" ] && (( kept > 0 && kept < 524288 )) || fail "the partly written swap file is not on A: (size '${kept}')" ;;
  measure)
    wp_ok CHECK.TXT
    wp_ok HELD.TXT
    held=$(out HELD.TXT | sed -n 's/^HELD total \([0-9]*\) bytes in \([0-9]*\) blocks$/\1/p')
    if [ -z "$held" ]; then
      fail "HELD did not report the launcher's memory"
    else
      echo "launcher memory while the command runs: $held bytes ($(out HELD.TXT | grep -c '^HELD [0-9A-F]') blocks)"
      (( held <= 6144 )) || fail "the launcher holds $held bytes while the command runs (goal: 6144)"
    fi
    [ "$(file_size "$c/SWAPFILE.TMP")" = 524288 ] || fail "the 512 KiB block was not swapped"
    stamp() { stat -c %.9Y "$c/$1"; }
    calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
    per() { calc "($(stamp "$2") - $(stamp "$1")) * 1000 / 5"; }
    cmp -s "$c/BIG.DAT" "$c/CPY1.DAT" || fail "CPY did not copy the file"
    copy=$(per S0.TXT S1.TXT); swap=$(per S1.TXT S2.TXT); walk=$(per S2.TXT S3.TXT)
    shell=$(per S3.TXT S4.TXT); cpy=$(per S4.TXT S5.TXT)
    echo "milliseconds per run: COPY of 512 KiB $copy; CPY of 512 KiB $cpy; WP with swap $swap;" \
         "WP without a match $walk; COMSPEC /C REM $shell"
    transfer=$(calc "$swap - $walk - $shell")
    echo "swap-out plus read-back (with swap - without a match - interpreter): $transfer ms"
    echo "ratio to COPY: $(calc "$transfer / $copy"); ratio to CPY: $(calc "$transfer / $cpy")"
    echo "NORVOSWP.EXE: $(file_size "$c/NORVOSWP.EXE") bytes" ;;
esac

echo "[$scenario] DOSBox run took ${elapsed}s"
dosbox_finish "$c"/*.TXT "$work/dosbox.log"
