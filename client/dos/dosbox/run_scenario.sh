#!/usr/bin/env bash
# Runs one scenario of the real NORVO.EXE in DOSBox and judges it by files: TYPIST.EXE feeds
# the keys of the scenario's script to the program's INT 16h calls and writes the 80 x 25 text
# screen to SCRn.TXT at the script's marks.
#
#   run_scenario.sh DOS_PROGRAMS_DIR HOST_BIN_DIR SCENARIO WORK_DIR
#
# C: is the scenario's folder (programs, batch file, output), F: the "network drive" with the
# user directory F:\FAX\ and the document F:\DOC.TXT. Under CI=true a missing dosbox (or tmux,
# for the comparison with the Linux build) fails the scenario; elsewhere it is skipped (77).
set -uo pipefail

dos_dir=$(cd "$1" && pwd)
bin_dir=$(cd "$2" && pwd)
scenario=$3
mkdir -p "$4"
work=$(cd "$4" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../tests/support/dosbox.sh
source "$here/../../../tests/support/dosbox.sh"
dosbox_need dosbox

rm -rf "$work"
mkdir -p "$work/c" "$work/f/FAX"
c=$work/c
f=$work/f
cp "$dos_dir"/NORVO.EXE "$dos_dir"/TYPIST.EXE "$dos_dir"/HOOKS.EXE "$dos_dir"/TICKS.EXE "$dos_dir"/KEYS.EXE "$c"/
printf 'Dear Sir,\r\nthis is the document.\r\n' > "$f/DOC.TXT"

out() { tr -d '\r' < "$1" 2>/dev/null; }
has() { out "$1" | grep -qF -- "$2" || fail "$(basename "$1") lacks: $2"; }
lacks() { if out "$1" | grep -qF -- "$2"; then fail "$(basename "$1") should not show: $2"; fi; }
# A file of the user directory whatever the case DOSBox gave its name.
ufile() { find "$f/FAX" -maxdepth 1 -iname "$1" | head -1; }
mem_back() {
  local a b
  a=$(out "$c/MEM1.TXT" | grep -E 'conventional|extended')
  b=$(out "$c/MEM2.TXT" | grep -E 'conventional|extended')
  [ -n "$a" ] || fail "no MEM output"
  [ "$a" = "$b" ] || fail "memory not given back: before [$a] after [$b]"
}

export KEYSCRIPT=$c/KEYS.BIN
: > "$KEYSCRIPT"
# shellcheck source=keyscript.sh
source "$here/keyscript.sh"

batch() { printf '%s\r\n' "@echo off" "set NORVOUSR=F:\\FAX\\" "$@" > "$c/RUN.BAT"; }

run_dosbox() { dosbox_run_batch "$work" c "$c" f "$f"; }

# The Customize keys, for both builds.
customize_keys_dos() {
  pause_ticks 2; text "Joe Bloggs"; tab; text "12 High Street"; tab; text "Springfield"; tab
  text "SP1 2AB"; alt r; bksp; text "3"; alt f; screen 1; alt o
}
customize_keys_tmux() {
  tmux send-keys -t "$1" -l "Joe Bloggs"; tmux send-keys -t "$1" Tab
  tmux send-keys -t "$1" -l "12 High Street"; tmux send-keys -t "$1" Tab
  tmux send-keys -t "$1" -l "Springfield"; tmux send-keys -t "$1" Tab
  tmux send-keys -t "$1" -l "SP1 2AB"; tmux send-keys -t "$1" M-r; tmux send-keys -t "$1" BSpace
  tmux send-keys -t "$1" -l "3"; tmux send-keys -t "$1" M-f; sleep 0.3; tmux send-keys -t "$1" M-o
}

# Runs the Linux build in tmux on its own F: (work/linux) with `NORVO args`, waits for the
# caption, sends the keys of the function named, and waits until the program has ended.
linux_run() {
  local args=$1 caption=$2 keys=$3
  dosbox_need tmux
  local sock=norvo-dos-$$
  tmux -L "$sock" new-session -d -s run -x 80 -y 25 \
    "cd '$work/linux' && NORVODRIVES='C=/;F=$work/linux' NORVOUSR='F:\\FAX\\' TERM=xterm '$bin_dir/norvo' $args; touch '$work/linux/ended'; sleep 1"
  for _ in $(seq 50); do
    tmux -L "$sock" capture-pane -p -t run 2>/dev/null | grep -q "$caption" && break
    sleep 0.1
  done
  (
    tmux() { command tmux -L "$sock" "$@"; }
    "$keys" run
  )
  for _ in $(seq 50); do [ -f "$work/linux/ended" ] && break; sleep 0.1; done
  [ -f "$work/linux/ended" ] || fail "the Linux build did not end: $(tmux -L "$sock" capture-pane -p -t run)"
  tmux -L "$sock" kill-server 2> /dev/null
}

phonebook_keys_tmux() {
  local t=$1
  tmux send-keys -t "$t" M-a; sleep 0.2
  tmux send-keys -t "$t" -l "DAN"; tmux send-keys -t "$t" Enter
  tmux send-keys -t "$t" -l "Dan Day"; tmux send-keys -t "$t" Enter
  tmux send-keys -t "$t" -l "Day Ltd"; tmux send-keys -t "$t" Enter Enter
  tmux send-keys -t "$t" -l "0404"; tmux send-keys -t "$t" Enter Enter; sleep 0.2
  tmux send-keys -t "$t" BTab BTab Home Down M-e; sleep 0.2
  tmux send-keys -t "$t" Tab Tab Tab Tab; tmux send-keys -t "$t" -l "0999"; tmux send-keys -t "$t" M-o; sleep 0.2
  tmux send-keys -t "$t" BTab Home Down Down M-e; sleep 0.2
  tmux send-keys -t "$t" M-d; sleep 0.2
  tmux send-keys -t "$t" M-o
}

phone_book() {
  printf '%s\r\n' "ANN ^ Ann Smith ^ Smith Ltd ^ 0101 ^ " "BOB ^ Bob Jones ^ Jones plc ^ 0202 ^ " \
    "CAT ^ Cat Brown ^ Brown & Co ^ 0303 ^ " > "$f/FAX/KEYBOOK.PBK"
}

# 10,000 records, in reverse order (the list sorts them).
big_book() {
  for ((i = 9999; i >= 0; i--)); do
    printf 'N%05d ^ Name %05d ^ Company %d ^ 0%09d ^ note\r\n' "$i" "$i" "$i" "$i"
  done > "$f/FAX/KEYBOOK.PBK"
}

# journal NAME CONTENT: a complete rewrite journal of the file NAME holding CONTENT.
journal() {
  local LC_ALL=C name=$1 content=$2 h=2166136261 byte
  for byte in $(printf '%s' "$content" | od -An -v -tu1); do
    h=$(( ((h ^ byte) * 16777619) & 0xFFFFFFFF ))
  done
  printf 'NORVOJ1 %d %08X %s\r\n%sNORVOJ1 END\r\n' "${#content}" "$h" "$name" "$content"
}

# shellcheck source=faults.sh
case $scenario in ro_file|ro_drive|full_disk|ctrl_break|critical|mouse) source "$here/faults.sh" ;; esac

case $scenario in
  ro_file|ro_drive|full_disk|ctrl_break|critical|mouse)
    fault_scenario ;;
  menu)
    pause_ticks 2; screen 1; esc
    batch "TYPIST KEYS.BIN" "NORVO > OUT.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    for caption in "Norvo Velk for MS-DOS V2.1-3" "Send A Fax" "Faxes Queued for Sending" "Phone Book" \
                   "History of Success and Failure" "Customize" "Exit"; do
      has "$c/SCR001.TXT" "$caption"
    done
    has "$c/ENDED.TXT" ended ;;
  typeahead)
    # Keys typed before the program starts (here put into the BIOS buffer by KEYS) are used.
    bios_keys_first; pause_ticks 2; screen 1; esc
    batch "TYPIST KEYS.BIN" "KEYS Ann" "NORVO CUSTOMIZE > OUT.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    out "$c/SCR001.TXT" | grep -q "Your Name: *Ann " || fail "the typed-ahead name is not in the form"
    has "$c/ENDED.TXT" ended
    [ -z "$(ufile norvo.ini)" ] || fail "Esc saved the settings" ;;
  mono)
    # A monochrome adapter: text at B000h with the monochrome attributes, restored after.
    dosbox_machine=hercules
    pause_ticks 2; screen 1; esc
    batch "TYPIST KEYS.BIN" "NORVO > OUT.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    has "$c/SCR001.TXT" "Send A Fax"
    has "$c/ENDED.TXT" ended ;;
  memory)
    # MEM before and after NORVO, TYPIST loaded before both.
    pause_ticks 2; screen 1; esc; pause_ticks 2; esc
    batch "TYPIST KEYS.BIN" "mem > C:\\MEM1.TXT" "NORVO > OUT.TXT" "mem > C:\\MEM2.TXT" "NORVO > OUT2.TXT"
    run_dosbox
    mem_back
    has "$c/SCR001.TXT" "Send A Fax" ;;
  customize)
    customize_keys_dos
    batch "TYPIST KEYS.BIN" "NORVO CUSTOMIZE > OUT.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    has "$c/SCR001.TXT" "Norvo Customization"
    has "$c/ENDED.TXT" ended
    dos_ini=$(ufile norvo.ini)
    [ -n "$dos_ini" ] || fail "NORVO.EXE wrote no norvo.ini"
    # The Linux build, in tmux, with the same keys and the same DOS paths.
    mkdir -p "$work/linux/FAX"
    linux_run CUSTOMIZE "Norvo Customization" customize_keys_tmux
    [ -f "$work/linux/FAX/norvo.ini" ] || fail "the Linux build wrote no norvo.ini"
    if [ -n "$dos_ini" ] && [ -f "$work/linux/FAX/norvo.ini" ]; then
      cmp -s "$dos_ini" "$work/linux/FAX/norvo.ini" || {
        fail "norvo.ini differs between the builds"
        echo "--- DOS"; od -c "$dos_ini" | head -20; echo "--- Linux"; od -c "$work/linux/FAX/norvo.ini" | head -20
      }
      has "$dos_ini" "SENDER-NAME=Joe Bloggs"
    fi ;;
  send)
    # One recipient, then three from the phone book; the simulator on the host; then STATUS.
    phone_book
    pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; screen 1; alt o; pause_ticks 2
    pause_ticks 2; alt m; pause_ticks 1; alt y; screen 2; alt o; screen 3; alt o; pause_ticks 2
    batch "TYPIST KEYS.BIN" "NORVO SEND F:\\DOC.TXT > OUT1.TXT" "NORVO SEND F:\\DOC.TXT > OUT2.TXT"
    run_dosbox
    has "$c/SCR001.TXT" "F:\\DOC.TXT"
    queue=$(ufile norvoq.dat)
    [ -n "$queue" ] || fail "no queue file"
    n=$(out "$queue" | grep -c '^QN')
    [ "$n" = 4 ] || fail "the queue holds $n QN entries, not 4"
    tx=$(find "$f/FAX" -iname 'FD*.TX' | wc -l)
    cpy=$(find "$f/FAX" -iname 'FD*.CPY' | wc -l)
    [ "$tx" = 4 ] && [ "$cpy" = 4 ] || fail "$tx job files and $cpy copies, not 4 and 4"
    for copy in $(find "$f/FAX" -iname 'FD*.CPY'); do
      cmp -s "$copy" "$f/DOC.TXT" || fail "$(basename "$copy") is not a copy of the document"
    done
    for who in "Dan Day" "Ann Smith" "Bob Jones" "Cat Brown"; do
      grep -lqF "$who" $(find "$f/FAX" -iname 'FD*.TX') || fail "no job file for $who"
    done
    # The host's simulator on the same folder (F: mapped to it), then NORVO STATUS.
    NORVODRIVES="F=$f" "$bin_dir/norvo-faxsim" --once 'F:\FAX\' > "$work/faxsim.log" 2>&1 ||
      fail "norvo-faxsim failed: $(cat "$work/faxsim.log")"
    n=$(out "$queue" | grep -c '^H')
    [ "$n" = 4 ] || fail "after the simulator the queue holds $n history entries, not 4"
    : > "$KEYSCRIPT"
    pause_ticks 2; screen 4; alt h; pause_ticks 2; screen 5; esc; esc; esc
    batch "TYPIST KEYS.BIN" "NORVO STATUS > OUT3.TXT"
    run_dosbox
    has "$c/SCR005.TXT" "Dan Day"
    has "$c/SCR005.TXT" "Cat Brown" ;;
  bad_files)
    # A missing user directory and a device name as the document: clear messages, nothing
    # written, the prompt works afterwards.
    pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2; screen 1; enter
    pause_ticks 1; esc
    batch "TYPIST KEYS.BIN" "set NORVOUSR=F:\\NODIR\\" "NORVO SEND F:\\DOC.TXT > OUT1.TXT"
    run_dosbox
    : > "$KEYSCRIPT"
    pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2; screen 2; enter
    pause_ticks 1; esc
    batch "TYPIST KEYS.BIN" "NORVO SEND F:\\NUL > OUT2.TXT" "echo next > NEXT.TXT"
    run_dosbox
    has "$c/SCR001.TXT" "F:\\NODIR\\"
    has "$c/SCR002.TXT" "NUL"
    has "$c/NEXT.TXT" next
    [ -z "$(ufile 'FD*.TX')" ] || fail "a job file was written for a refused send"
    [ -z "$(ufile norvoq.dat)" ] || fail "a queue was written for a refused send" ;;
  line_ends)
    # Files another writer left with bare CR line ends, or CR CR LF: DOS's line input ends a
    # line at each CR, so the two waiting jobs of a CR-only queue stay separate entries and
    # COVER-PAGE=NO still means no cover page.
    printf 'COVER-PAGE=NO\r\r\n' > "$f/FAX/norvo.ini"
    for n in 1 2; do printf '#RECIP_NAME Old %s\r\n#FAX 0%s\r\n\032' "$n" "$n" > "$f/FAX/FD$n.TX"; done
    printf '%-30s\r%-30s\r\032' 'QNF:\FAX\FD1.TX' 'QNF:\FAX\FD2.TX' > "$f/FAX/NORVOQ.DAT"
    pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2
    batch "TYPIST KEYS.BIN" "NORVO SEND F:\\DOC.TXT > OUT.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    has "$c/ENDED.TXT" ended
    queue=$(ufile norvoq.dat)
    for job in 'QNF:\FAX\FD1.TX' 'QNF:\FAX\FD2.TX'; do
      out "$queue" | grep -qxF -- "$(printf '%-30s' "$job")" || fail "the queue lost or merged $job"
    done
    n=$(out "$queue" | grep -c '^QN')
    [ "$n" = 3 ] || fail "the queue holds $n QN entries, not 3: $(od -c "$queue" | head -8)"
    new_job=$(grep -lF "Dan Day" $(find "$f/FAX" -iname 'FD*.TX'))
    [ -n "$new_job" ] || fail "no job file for Dan Day"
    has "$new_job" "#CP N" ;;
  long_line)
    # A queue line far longer than any entry (another writer's, 108,894 bytes that differ
    # along it) between a waiting entry and the Ctrl-Z line: a send rewrites the queue, and
    # that line is passed on whole, where it stood, as the Linux build keeps it.
    long=$work/long.txt
    { printf 'HS'; seq 1 20000 | tr '\n' ' '; } > "$long"
    printf '#RECIP_NAME Old\r\n#FAX 01\r\n\032' > "$f/FAX/FD1.TX"
    { printf '%-30s\r\n' 'QNF:\FAX\FD1.TX'; cat "$long"; printf '\r\n\032\r\n'; } > "$f/FAX/NORVOQ.DAT"
    pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2
    batch "TYPIST KEYS.BIN" "NORVO SEND F:\\DOC.TXT > OUT.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    has "$c/ENDED.TXT" ended
    queue=$(ufile norvoq.dat)
    new_job=$(grep -lF "Dan Day" $(find "$f/FAX" -iname 'FD*.TX'))
    [ -n "$new_job" ] || fail "no job file for Dan Day"
    # Line by line: the old entry, the long line byte for byte, the new entry, Ctrl-Z.
    { printf '%-30s\r\n' 'QNF:\FAX\FD1.TX'; cat "$long"; printf '\r\n'
      printf '%-30s\r\n' "QNF:\\FAX\\$(basename "$new_job")"; printf '\032\r\n'; } > "$work/expected.dat"
    cmp -s "$queue" "$work/expected.dat" || {
      fail "the queue is not the old one with the new entry added ($(stat -c %s "$queue") bytes, not $(stat -c %s "$work/expected.dat"))"
      cmp "$queue" "$work/expected.dat" | head -2
    }
    # The Queued list reads on past the long line, with each job file opened and closed
    # while the queue stays open: both waiting faxes are listed.
    : > "$KEYSCRIPT"
    pause_ticks 2; alt q; pause_ticks 2; screen 1; esc; esc
    batch "TYPIST KEYS.BIN" "NORVO STATUS > OUT2.TXT"
    run_dosbox
    has "$c/SCR001.TXT" "Old"
    has "$c/SCR001.TXT" "Dan Day" ;;
  journals)
    # What stopped stations or other users left at journal names. The queue's own torn journal
    # goes; a journal naming another file is never put in place (the phone book stays); the
    # user's own $ file beside the document stays. Then another file's journal at the queue's
    # own journal name: the send is refused, and the message names that journal.
    phone_book
    cp "$f/FAX/KEYBOOK.PBK" "$work/book.before"
    printf 'NORVOJ1 99 0123ABCD NORVOQ.DAT\r\nQN' > "$f/FAX/NORVOQ.DA\$"
    printf 'my notes on the document\r\n' > "$f/DOC.TX\$"
    journal KEYBOOK.PBK $'EVE ^ Eve Planted ^ ^ 0666 ^ \r\n' > "$f/FAX/LOCKED.LC\$"
    journal KEYBOOK.PBK $'EVE ^ Eve Planted ^ ^ 0666 ^ \r\n' > "$f/FAX/NORVO.IN\$"
    cp "$f/FAX/LOCKED.LC\$" "$work/planted"
    pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2
    batch "TYPIST KEYS.BIN" "NORVO SEND F:\\DOC.TXT > OUT1.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    has "$c/ENDED.TXT" ended
    queue=$(ufile norvoq.dat)
    [ -n "$queue" ] && [ "$(out "$queue" | grep -c '^QN')" = 1 ] || fail "the send was not queued"
    [ -z "$(ufile 'norvoq.da$')" ] || fail "the queue's torn journal was left"
    cmp -s "$f/FAX/KEYBOOK.PBK" "$work/book.before" || fail "KEYBOOK.PBK was written through a journal"
    cmp -s "$f/FAX/LOCKED.LC\$" "$work/planted" || fail "the lock file's planted journal was touched"
    cmp -s "$f/FAX/NORVO.IN\$" "$work/planted" || fail "the settings' planted journal was touched"
    [ "$(out "$f/DOC.TX\$")" = "my notes on the document" ] || fail "DOC.TX\$ beside the document was touched"
    cp "$f/FAX/LOCKED.LC\$" "$f/FAX/NORVOQ.DA\$"
    : > "$KEYSCRIPT"
    pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2; screen 1; enter
    pause_ticks 1; esc
    batch "TYPIST KEYS.BIN" "NORVO SEND F:\\DOC.TXT > OUT2.TXT" "echo ended > ENDED2.TXT"
    run_dosbox
    has "$c/ENDED2.TXT" ended
    has "$c/SCR001.TXT" 'Failed to open file F:\FAX\norvoq.da$ Error:  5'
    [ "$(out "$queue" | grep -c '^QN')" = 1 ] || fail "the refused send changed the queue"
    cmp -s "$f/FAX/KEYBOOK.PBK" "$work/book.before" || fail "KEYBOOK.PBK was written through the queue's journal"
    cmp -s "$f/FAX/NORVOQ.DA\$" "$work/planted" || fail "the journal of another file was touched" ;;
  phonebook)
    # Add DAN, change BOB's fax number, delete CAT; the file's bytes afterwards.
    phone_book
    pause_ticks 2; screen 1
    alt a; pause_ticks 1; text "DAN"; enter; text "Dan Day"; enter; text "Day Ltd"; enter; enter
    text "0404"; enter; screen 2; enter; pause_ticks 1; screen 3
    # Back from the details the focus is on Add: Shift-Tab twice reaches the list.
    backtab; backtab; home; down; alt e; pause_ticks 1; tab; tab; tab; tab; text "0999"; screen 4
    alt o; pause_ticks 1; screen 5
    backtab; home; down; down; alt e; pause_ticks 1; screen 6; alt d; pause_ticks 1; screen 7; alt o
    batch "TYPIST KEYS.BIN" "NORVO PHONEBOOK > OUT.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    has "$c/ENDED.TXT" ended
    printf '%s\r\n' "ANN ^ Ann Smith ^ Smith Ltd ^ 0101 ^ " "BOB ^ Bob Jones ^ Jones plc ^ 0999 ^ " \
      "DAN ^ Dan Day ^ Day Ltd ^ 0404 ^ " > "$work/expected.pbk"
    book=$(ufile KEYBOOK.PBK)
    cmp -s "$book" "$work/expected.pbk" || { fail "KEYBOOK.PBK is not as expected"; od -c "$book" | head -20; }
    # The Linux build with the same keys writes the same bytes.
    mkdir -p "$work/linux/FAX"
    f_save=$f; f=$work/linux; phone_book; f=$f_save
    linux_run PHONEBOOK "Norvo Phone Book Maintenance" phonebook_keys_tmux
    cmp -s "$work/linux/FAX/KEYBOOK.PBK" "$work/expected.pbk" ||
      { fail "the Linux build's KEYBOOK.PBK differs"; od -c "$work/linux/FAX/KEYBOOK.PBK" | head -20; } ;;
  typing)
    # Keys typed while a 10,000-record phone book loads, one per timer tick through the
    # keyboard and its interrupt (TYPIST, from the program's open of the book): all 15 (what
    # the BIOS buffer holds) reach the Send form's first field, in order.
    dosbox_cycles="fixed 10000"
    big_book
    type_keys 15; text "abcdefghijklmno"; bios_keys_first; pause_ticks 2; screen 1; dos_report 1; esc
    pause_ticks 1; esc
    batch "TYPIST KEYS.BIN KEYBOOK.PBK" "NORVO SEND F:\\DOC.TXT > OUT.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    has "$c/DOS01.TXT" "typed 15 lost 0"
    has "$c/SCR001.TXT" "abcdefghijklmno"
    has "$c/ENDED.TXT" ended ;;
  clock)
    # Across the load of a 10,000-record phone book at about a 386, the BIOS tick count keeps
    # the pace of the host's wall clock (DOSBox's emulated time does): TICKS prints it before
    # and after NORVO PHONEBOOK, and the host notes when each of the two printed. A loaded
    # host may slow DOSBox, so 90 %.
    dosbox_cycles="fixed 10000"
    big_book
    pause_ticks 2; screen 1; esc
    batch "TYPIST KEYS.BIN" "TICKS > T0.TXT" "NORVO PHONEBOOK > OUT.TXT" "TICKS > T1.TXT"
    dosbox_watch "$c" T0.TXT T1.TXT
    run_dosbox
    dosbox_unwatch
    has "$c/SCR001.TXT" "N00000"
    t0=$(dosbox_seen T0.TXT) t1=$(dosbox_seen T1.TXT)
    ticks0=$(out "$c/T0.TXT" | awk '$1 == "T" { print $2 }') ticks1=$(out "$c/T1.TXT" | awk '$1 == "T" { print $2 }')
    if [ -z "$t0" ] || [ -z "$t1" ] || [ -z "$ticks0" ] || [ -z "$ticks1" ]; then
      fail "no tick counts before and after (T0.TXT, T1.TXT)"
    else
      wall=$(( t1 - t0 )) clock_us=$(( (ticks1 - ticks0) * 549254 / 10 ))
      echo "wall clock $wall us; BIOS clock $clock_us us ($(( ticks1 - ticks0 )) ticks)"
      [ $(( clock_us * 10 )) -ge $(( wall * 9 )) ] || fail "the BIOS clock advanced $clock_us us in $wall us of wall clock"
    fi ;;
  timer_hook)
    # A resident program's hooks while NORVO works (a 10,000-record book loaded into the Send
    # form, a fax to one recipient): its timer hooks (08h, 1Ch) count every tick of the host's
    # wall clock, its own interrupt on the second PIC (IRQ 8, 1024 a second, as a network card
    # would raise them) comes at its pace, its idle and multiplex hooks (28h, 2Fh) see NORVO's
    # idle calls, and no timer interrupt waits long for its real-mode handler. The host notes
    # when HOOKS's reports before and after were written.
    dosbox_cycles="fixed 10000"
    big_book
    pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2
    batch "TYPIST KEYS.BIN" "HOOKS > HI.TXT" "HOOKS REPORT > H0.TXT" "NORVO SEND F:\\DOC.TXT > OUT.TXT" \
      "HOOKS REPORT > H1.TXT"
    dosbox_watch "$c" H0.TXT H1.TXT
    run_dosbox
    dosbox_unwatch
    [ -n "$(ufile norvoq.dat)" ] || fail "no fax was queued"
    hooks_value() { out "$c/$1" | awk -v k="$2" '$0 ~ "^" k " [0-9]+$" { print $NF }'; }
    t0=$(dosbox_seen H0.TXT) t1=$(dosbox_seen H1.TXT)
    if [ -z "$t0" ] || [ -z "$t1" ] || [ -z "$(hooks_value H1.TXT int1c)" ]; then
      fail "no reports of HOOKS (H0.TXT, H1.TXT)"
    else
      wall=$(( t1 - t0 ))
      for k in bios int08 int1c int28 int2f int70; do
        eval "d_$k=\$(( \$(hooks_value H1.TXT $k) - \$(hooks_value H0.TXT $k) ))"
      done
      late=$(hooks_value H1.TXT 'late max')
      echo "wall clock $wall us; BIOS ticks $d_bios; timer hooks 08h $d_int08, 1Ch $d_int1c" \
           "($(( d_int1c * 549254 / 10 )) us); IRQ 8 $d_int70 ($(( d_int70 * 1000000 / 1024 )) us);" \
           "idle 28h $d_int28, multiplex 2Fh $d_int2f; from a timer interrupt to its real-mode handler:" \
           "at most $late us, $(hooks_value H1.TXT 'late mean') us on average"
      [ $(( d_int1c * 549254 / 10 * 10 )) -ge $(( wall * 9 )) ] ||
        fail "the 1Ch hook counted $d_int1c ticks in $wall us of wall clock"
      [ "$d_int08" = "$d_bios" ] && [ "$d_int1c" = "$d_bios" ] ||
        fail "the timer hooks counted 08h $d_int08 and 1Ch $d_int1c for $d_bios ticks"
      [ $(( d_int70 * 1000000 / 1024 * 10 )) -ge $(( wall * 9 )) ] ||
        fail "IRQ 8 came $d_int70 times in $wall us of wall clock"
      [ "$d_int28" -gt 0 ] && [ "$d_int2f" -gt 0 ] || fail "the idle hooks saw 28h $d_int28 and 2Fh $d_int2f calls"
      [ "$late" -le 1000 ] || fail "a timer interrupt waited $late us for its real-mode handler"
    fi ;;
  measure)
    # At about a 386 (cycles=fixed 10000), by the host's wall clock (the moments TICKS's and
    # TYPIST's files were written): first screen, keystroke to screen, memory held, XMS with
    # the demo data and with a 10,000-record phone book.
    dosbox_cycles="fixed 10000"
    phone_book
    ticks_now 1; pause_ticks 1; memory_report 1; ticks_now 4; stopwatch
    for _ in $(seq 40); do tab; done
    lap 2; esc
    batch "TYPIST KEYS.BIN" "mem > C:\\MEM1.TXT" "TICKS > T0.TXT" "NORVO > OUT1.TXT"
    dosbox_watch "$c" T0.TXT TIME01.TXT TIME04.TXT TIME02.TXT
    run_dosbox
    dosbox_unwatch
    t_start=$(dosbox_seen T0.TXT) t_first=$(dosbox_seen TIME01.TXT)
    t_keys=$(dosbox_seen TIME04.TXT) t_lap=$(dosbox_seen TIME02.TXT)
    # 10,000 records in a phone book of their own (sorted by the list).
    big_book
    : > "$KEYSCRIPT"
    ticks_now 3; pause_ticks 1; memory_report 2; screen 1; esc
    batch "TYPIST KEYS.BIN" "TICKS > T1.TXT" "NORVO PHONEBOOK > OUT2.TXT"
    dosbox_watch "$c" T1.TXT TIME03.TXT
    run_dosbox
    dosbox_unwatch
    t_big0=$(dosbox_seen T1.TXT) t_big1=$(dosbox_seen TIME03.TXT)
    read -r _ _ _ keys < <(out "$c/TIME02.TXT")
    held=$(out "$c/MEM01.TXT" | awk '/^held/ { print $2 }')
    xms_before=$(out "$c/MEM1.TXT" | awk '/extended/ { print $1 }')
    xms_demo=$(out "$c/MEM01.TXT" | awk '/^xms/ { print $3 }')
    xms_big=$(out "$c/MEM02.TXT" | awk '/^xms/ { print $3 }')
    size=$(stat -c %s "$c/NORVO.EXE")
    if [ -z "$t_start" ] || [ -z "$t_first" ] || [ -z "$t_keys" ] || [ -z "$t_lap" ] || [ -z "$t_big0" ] || [ -z "$t_big1" ]; then
      fail "a mark was not written (T0, TIME01, TIME04, TIME02, T1, TIME03)"
    else
      first_ms=$(( (t_first - t_start) / 1000 ))
      key_ms=$(( (t_lap - t_keys) / 1000 / (keys > 0 ? keys : 1) ))
      big_ms=$(( (t_big1 - t_big0) / 1000 ))
      echo "NORVO.EXE file size: $size bytes"
      echo "conventional memory held while it runs: $held bytes (goal 65536)"
      echo "XMS used with the demo data: $(( xms_before - xms_demo )) KB (goal 2048)"
      echo "XMS used with a 10,000-record phone book: $(( xms_before - xms_big )) KB (goal 8192)"
      echo "first screen after start: $first_ms ms by the wall clock (goal 500)"
      echo "keystroke to screen: $key_ms ms per key over $keys Tab keys by the wall clock (goal 50)"
      echo "phone book form with 10,000 records, start to first screen: $big_ms ms by the wall clock"
    fi
    [ "$held" -le 65536 ] || fail "conventional memory held: $held bytes"
    [ $(( xms_before - xms_demo )) -le 2048 ] || fail "XMS with the demo data over 2 MiB"
    [ $(( xms_before - xms_big )) -le 8192 ] || fail "XMS with 10,000 records over 8 MiB"
    has "$c/SCR001.TXT" "N00000"
    ;;
  bench)
    # The wall-clock budgets at about a 386 (cycles=fixed 10000), by the host's clock: a
    # benchmark, not one of the tests (these machines are noisy); it fails over a budget. Each
    # operation is a run of its own: NORVO from the main menu opens the Send form or the Phone
    # Book form (1,000 and 10,000 records), and NORVO PHONEBOOK reaches its first screen (10,000
    # records; from the end of the program before it). With NORVO_PROFILE=1 each run writes a
    # profile (platform/dosrt/tools/profile.sh reads it) and the traps of each operation are
    # given beside a run that only starts and ends.
    dosbox_cycles="fixed 10000"
    profile=${NORVO_PROFILE:-0}
    bench_batch() {
      if [ "$profile" = 1 ]; then batch "TYPIST KEYS.BIN" "set NORVOPROF=C:\\PROF.TXT" "$@"; else batch "TYPIST KEYS.BIN" "$@"; fi
    }
    book_of() {
      for ((i = $1 - 1; i >= 0; i--)); do
        printf 'N%05d ^ Name %05d ^ Company %d ^ 0%09d ^ note\r\n' "$i" "$i" "$i" "$i"
      done > "$f/FAX/KEYBOOK.PBK"
    }
    traps_of() { awk '$1 == "traps" { print $2 }' "$work/prof-$1.txt" 2>/dev/null | tr -d '\r'; }
    # bench_op NAME RECORDS KEY: from the main menu, KEY opens a form; the time from the key to
    # the form's first wait for a key.
    bench_op() {
      local name=$1 records=$2 key=$3
      book_of "$records"
      rm -f "$c"/TIME*.TXT "$c"/PROF.TXT
      : > "$KEYSCRIPT"
      pause_ticks 2; ticks_now 1; $key; ticks_now 2; esc; pause_ticks 1; alt x
      bench_batch "NORVO > OUT.TXT"
      dosbox_watch "$c" TIME01.TXT TIME02.TXT
      run_dosbox
      dosbox_unwatch
      [ -f "$c/PROF.TXT" ] && cp "$c/PROF.TXT" "$work/prof-$name.txt"
      bench_report "$name" "$(dosbox_seen TIME01.TXT)" "$(dosbox_seen TIME02.TXT)" "$4"
    }
    # bench_report NAME T0 T1 BUDGET_MS [TICKS0 TICKS1]
    bench_report() {
      local name=$1 t0=$2 t1=$3 budget=$4 ms
      if [ -z "$t0" ] || [ -z "$t1" ]; then fail "$name: no marks"; return; fi
      ms=$(( (t1 - t0) / 1000 ))
      local ticks0 ticks1 line
      ticks0=$(out "$c/TIME01.TXT" | awk '{ print $2 }') ticks1=$(out "$c/TIME02.TXT" | awk '{ print $2 }')
      line=$(printf '%-34s %6d ms by the wall clock (budget %d ms)' "$name" "$ms" "$budget")
      if [ -n "$ticks0" ] && [ -n "$ticks1" ]; then
        local clock_ms=$(( (ticks1 - ticks0) * 549254 / 10000 ))
        line+=$(printf ', BIOS clock %d ms' "$clock_ms")
        # The clock keeps the wall clock's pace: within 2 ticks.
        [ $(( clock_ms - ms )) -le 110 ] && [ $(( ms - clock_ms )) -le 110 ] ||
          fail "$name: the BIOS clock ($clock_ms ms) is more than 2 ticks off the wall clock ($ms ms)"
      fi
      [ "$profile" = 1 ] && line+=", $(( $(traps_of "$name") - ${base_traps:-0} )) traps"
      echo "$line"
      [ "$ms" -le "$budget" ] || fail "$name: $ms ms, over the budget of $budget ms"
    }
    if [ "$profile" = 1 ]; then
      book_of 1000
      : > "$KEYSCRIPT"; pause_ticks 2; alt x
      bench_batch "NORVO > OUT.TXT"
      run_dosbox
      cp "$c/PROF.TXT" "$work/prof-start.txt"
      base_traps=$(traps_of start)
      echo "start and end of the program alone: $base_traps traps"
    fi
    bench_op "Send form, 1,000 records" 1000 "alt s" 300
    bench_op "Phone Book form, 1,000 records" 1000 "alt p" 300
    bench_op "Send form, 10,000 records" 10000 "alt s" 1500
    bench_op "Phone Book form, 10,000 records" 10000 "alt p" 1500
    # NORVO PHONEBOOK: from TICKS's end to the first wait for a key.
    book_of 10000
    rm -f "$c"/TIME*.TXT "$c"/PROF.TXT "$c/T0.TXT"
    : > "$KEYSCRIPT"
    ticks_now 2; esc
    bench_batch "TICKS > T0.TXT" "NORVO PHONEBOOK > OUT.TXT"
    dosbox_watch "$c" T0.TXT TIME02.TXT
    run_dosbox
    dosbox_unwatch
    [ -f "$c/PROF.TXT" ] && cp "$c/PROF.TXT" "$work/prof-NORVO PHONEBOOK.txt"
    out "$c/T0.TXT" | awk '{ print "now", $2 }' > "$c/TIME01.TXT"
    bench_report "NORVO PHONEBOOK, 10,000 records" "$(dosbox_seen T0.TXT)" "$(dosbox_seen TIME02.TXT)" 1500 ;;
  out_of_memory)
    # A 10,000-record phone book in 5 MB: adding a record runs out of extended memory while
    # the book is saved. A message says so, the details form is closed, the book on the disk
    # is as it was, and the program goes on: the phone book form, the main menu, the
    # Customize form, a normal end.
    dosbox_memsize=5
    big_book
    cp "$f/FAX/KEYBOOK.PBK" "$work/book.before"
    pause_ticks 2; alt p; pause_ticks 2
    alt a; pause_ticks 1; text "DAN"; enter; text "Dan Day"; enter; text "Day Ltd"; enter; enter
    text "0404"; enter; enter; pause_ticks 2; screen 1; enter; pause_ticks 1; screen 2; alt o; pause_ticks 1
    screen 3; alt c; pause_ticks 1; screen 4; esc; pause_ticks 1; alt x
    # (DOSBox makes a redirection's file even when the IF is false: the text tells.)
    batch "TYPIST KEYS.BIN" "NORVO > OUT.TXT" "if errorlevel 1 echo code 1 or more >> CODE.TXT" \
      "if not errorlevel 1 echo code 0 >> CODE.TXT" "echo ended > ENDED.TXT"
    run_dosbox
    has "$c/SCR001.TXT" "Not enough memory - Norvo Recipient Details was closed"
    has "$c/SCR002.TXT" "Norvo Phone Book Maintenance"
    lacks "$c/SCR002.TXT" "Not enough memory"
    has "$c/SCR003.TXT" "Faxes Queued for Sending"
    has "$c/SCR004.TXT" "Norvo Customization"
    has "$c/ENDED.TXT" ended
    has "$c/CODE.TXT" "code 0"
    lacks "$c/OUT.TXT" "not enough extended memory"
    cmp -s "$work/book.before" "$(ufile KEYBOOK.PBK)" || fail "KEYBOOK.PBK changed"
    [ -z "$(ufile 'KEYBOOK.PB$')" ] || fail "a journal was left" ;;
  no_xms)
    dosbox_xms=false
    batch "NORVO > OUT.TXT" "echo next > NEXT.TXT"
    run_dosbox
    has "$c/OUT.TXT" "NORVO cannot start: no XMS driver is loaded."
    has "$c/NEXT.TXT" next ;;
  small_xms)
    dosbox_memsize=1
    batch "NORVO > OUT.TXT" "echo next > NEXT.TXT"
    run_dosbox
    has "$c/OUT.TXT" "KB of extended memory (XMS) in one block, and only"
    has "$c/NEXT.TXT" next ;;
  *)
    echo "unknown scenario $scenario"; exit 2 ;;
esac

dosbox_finish "$c"/*.TXT "$work/dosbox.log" "$f/FAX"
