#!/usr/bin/env bash
# The DOS workstation end to end, in DOSBox, judged by files.
#
#   run_scenario.sh DOS_PROGRAMS_DIR HOST_BIN_DIR SCENARIO WORK_DIR
#
#   chain     WP, holding all the conventional memory it can, runs NORVOSWP WP SEND F:\DOC.TXT
#             with NORVOCMD=C:\NORVO.EXE; the typist picks a recipient and presses OK; WP finds
#             its memory intact; the host's norvo-faxsim --once; then NORVO STATUS shows the
#             outcome and the history details show the job file's DOS paths.
#   memory    the same WP runs NORVO beside itself, without the launcher: NORVO says that
#             memory is short and nothing changes; then through NORVOSWP it works, and the
#             conventional memory it holds is measured.
#   stations  a Linux norvo (tmux) and NORVO.EXE take turns on one user directory: Linux
#             sends two faxes, DOS lists and withdraws one, the simulator runs, DOS resends
#             from the history, Linux deletes the withdrawn job; every file checked byte for
#             byte.
#
# C: is the scenario's folder (programs, batch file, screens), F: the user's "network drive"
# (user directory F:\FAX\, document F:\DOC.TXT), the folder the Linux station maps as F: through
# NORVODRIVES. Each DOS turn is one DOSBox run, so DOSBox's cached folder listings never go
# stale between the stations' turns. Under CI=true a missing dosbox or tmux fails the scenario;
# elsewhere it is skipped (77).
set -uo pipefail

dos_dir=$(cd "$1" && pwd)
bin_dir=$(cd "$2" && pwd)
scenario=$3
mkdir -p "$4"
work=$(cd "$4" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../support/dosbox.sh
source "$root/tests/support/dosbox.sh"
dosbox_need dosbox

rm -rf "$work"
mkdir -p "$work/c" "$work/f/FAX"
c=$work/c
f=$work/f
for p in NORVO NORVOSWP WP TYPIST TICKS; do cp "$dos_dir/$p.EXE" "$c/"; done
printf 'Dear Sir,\r\nthis is the document.\r\n' > "$f/DOC.TXT"
printf '%s\r\n' "ANN ^ Ann Smith ^ Smith Ltd ^ 0101 ^ " "BOB ^ Bob Jones ^ Jones plc ^ 0202 ^ " \
  "CAT ^ Cat Brown ^ Brown & Co ^ 0303 ^ " > "$f/FAX/KEYBOOK.PBK"

out() { tr -d '\r' < "$1" 2>/dev/null; }
has() { out "$1" | grep -qF -- "$2" || fail "$(basename "$1") lacks: $2"; }
lacks() { if out "$1" | grep -qF -- "$2"; then fail "$(basename "$1") should not show: $2"; fi; }
# A file of the user directory whatever the case its writer gave its name.
ufile() { find "$f/FAX" -maxdepth 1 -iname "$1" | head -1; }
jobs_on_disk() { find "$f/FAX" -maxdepth 1 -iname "FD*.$1" | wc -l; }
# The job file whose #RECIP_NAME is $1 (first one).
job_of() { grep -lx "#RECIP_NAME $1"$'\r' $(find "$f/FAX" -maxdepth 1 -iname 'FD*.TX') 2>/dev/null | head -1; }
# FILE LINES...: the file holds exactly these CR LF lines.
bytes_are() {
  local file=$1
  shift
  if ! cmp -s "$file" <(printf '%s\r\n' "$@"); then
    fail "$(basename "$file") is not byte for byte as expected"
    echo "--- expected"; printf '%s\r\n' "$@" | od -c | head -20
    echo "--- found"; od -c "$file" | head -20
  fi
}
# The user directory holds exactly these files (names in any case): no journal or other
# leftover of a rewrite.
files_are() {
  local want got
  want=$(printf '%s\n' "$@" | tr '[:lower:]' '[:upper:]' | sort)
  got=$(find "$f/FAX" -maxdepth 1 -type f -printf '%f\n' | tr '[:lower:]' '[:upper:]' | sort)
  [ "$want" = "$got" ] || fail "the user directory holds [$(tr '\n' ' ' <<< "$got")], not [$(tr '\n' ' ' <<< "$want")]"
}
# After a station's visit the work file begins with "work".
signalled() {
  local wrk
  wrk=$(ufile norvoq.wrk)
  [ "$(head -c 4 "$wrk" 2> /dev/null)" = work ] || fail "$1 left no \"work\" in the work file"
}
jobfiles() { local j; for j in "$@"; do basename "$j"; basename "${j%.*}.CPY"; done; }
# A queue line as the stations write it: the entry in 30 columns.
qline() { printf '%-30s' "$1"; }
ctrl_z=$'\x1a'
# The DOS path of a host file of the user directory.
dospath() { echo "F:\\FAX\\$(basename "$1")"; }
# The WP lines that say its memory, header and chain are as it left them.
wp_ok() {
  has "$1" "WP memory intact"
  has "$1" "WP header intact"
  out "$1" | grep -qE '^WP chain valid' || fail "$(basename "$1"): the memory chain is not valid afterwards"
}

export KEYSCRIPT=$c/KEYS.BIN
: > "$KEYSCRIPT"
# shellcheck source=../../client/dos/dosbox/keyscript.sh
source "$root/client/dos/dosbox/keyscript.sh"

# The environment of every DOS turn. NORVOCMD names the client by its full path; the probe
# below runs a program whose path has the same length, so the environment copies are the same.
batch() {
  printf '%s\r\n' "@echo off" "set NORVOUSR=F:\\FAX\\" "set NORVOCMD=$norvocmd" "$@" > "$c/RUN.BAT"
}
norvocmd='C:\NORVO.EXE'

run_dosbox() { dosbox_run_batch "$work" c "$c" f "$f"; }

faxsim() {
  NORVODRIVES="F=$f" "$bin_dir/norvo-faxsim" --once 'F:\FAX\' >> "$work/faxsim.log" 2>&1 ||
    fail "norvo-faxsim failed: $(cat "$work/faxsim.log")"
}

# WP keeps all the memory DOS gives it but RESERVE paragraphs (hex). The smallest reserve with
# which the interpreter and NORVOSWP still start, found with TICKS as the launcher's command
# (in the same environment as NORVO's runs), in one DOSBox run.
find_reserve() {
  local r tries=() w
  # From the launcher's own load size (MZ header: pages, last page, header and minimum
  # allocation paragraphs, plus its prefix) upward in steps of 128 bytes.
  read -r -a w < <(od -An -tu2 -j2 -N10 "$c/NORVOSWP.EXE")
  local first=$(( ((w[1] - (w[0] ? 1 : 0)) * 512 + w[0]) / 16 - w[3] + w[4] + 16 ))
  first=$(( first & ~7 )) last=$(( first + 0x100 ))
  norvocmd='C:\TICKS.EXE'
  for ((r = first; r <= last; r += 8)); do tries+=("WP -$(printf %X $r) C WP > P$(printf %X $r).TXT"); done
  batch "TYPIST KEYS.BIN" "${tries[@]}"
  run_dosbox
  norvocmd='C:\NORVO.EXE'
  reserve=
  for ((r = first; r <= last; r += 8)); do
    if out "$c/P$(printf %X $r).TXT" | grep -qE '^T [0-9]+ [0-9]+'; then reserve=$(printf %X $r); break; fi
  done
  [ -n "$reserve" ] || { fail "WP found no reserve with which NORVOSWP starts"; return 1; }
  local smaller
  smaller=$(printf %X $((0x$reserve - 8)))
  [ $((0x$reserve)) -gt "$first" ] || { fail "NORVOSWP started with the first reserve tried"; return 1; }
  free=$(out "$c/P$reserve.TXT" | sed -n 's/^WP leaves \([0-9]*\) bytes.*/\1/p')
  held=$(out "$c/P$reserve.TXT" | sed -n 's/^WP block [0-9A-F]* size \([0-9A-F]*\)$/\1/p')
  echo "WP holds $(( 0x$held * 16 )) bytes of conventional memory and leaves $free bytes free;" \
       "with 128 bytes less free ($smaller paragraphs kept back) NORVOSWP does not start"
  rm -f "$c"/P*.TXT
}

# The Send form's keys: the recipient from the phone book (its row $1 of the sorted list; the
# list comes into focus on its first row), then OK. Screens $2 (the form as it came up) and
# $2+1 (the recipient picked); MEM$2.TXT while the form is up.
send_keys() {
  local row=$1 n=$2 i
  pause_ticks 2; screen "$n"; memory_report "$n"; alt b
  for ((i = 0; i < row; i++)); do down; done
  enter; pause_ticks 1; screen $((n + 1)); alt o; pause_ticks 2
}

# The Linux station: the real norvo in tmux, F: mapped to the same folder.
sock=norvo-e2e-$$
tm() { tmux -L "$sock" "$@"; }
linux_start() {  # NAME ARGS...
  local name=$1
  shift
  tm new-session -d -s "$name" -x 80 -y 25 \
    "cd '$work' && NORVODRIVES='F=$f' NORVOUSR='F:\\FAX\\' TERM=xterm '$bin_dir/norvo' $(printf '%q ' "$@"); echo NORVO-ENDED; sleep 30"
}
linux_wait() {  # NAME TEXT: waits up to 5 s for the text on the screen
  local i
  for i in $(seq 50); do
    tm capture-pane -p -t "$1" 2> /dev/null | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  fail "the Linux station never showed: $2"
  tm capture-pane -p -t "$1" 2> /dev/null
  return 1
}
linux_keys() { tm send-keys -t "$@"; sleep 0.2; }
linux_screen() { tm capture-pane -p -t "$1" > "$work/$2"; }
linux_end() { linux_wait "$1" NORVO-ENDED; tm kill-session -t "$1" 2> /dev/null; }
# tmux leaves the socket of a killed server behind.
trap 'tmux -L "$sock" kill-server 2> /dev/null; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"' EXIT

case $scenario in
  chain)
    find_reserve || exit 1
    : > "$KEYSCRIPT"
    send_keys 1 1
    batch "TYPIST KEYS.BIN" "WP -$reserve C WP SEND F:\\DOC.TXT > CHAIN.TXT" "echo next > NEXT.TXT"
    run_dosbox
    has "$c/SCR001.TXT" "Norvo Send A Fax"
    has "$c/SCR001.TXT" "F:\\DOC.TXT"
    has "$c/SCR002.TXT" "Bob Jones"
    wp_ok "$c/CHAIN.TXT"
    has "$c/NEXT.TXT" next
    queue=$(ufile norvoq.dat)
    job=$(job_of "Bob Jones")
    if [ -z "$queue" ] || [ -z "$job" ]; then
      fail "no queue or no job file for Bob Jones"
    else
      bytes_are "$queue" "$(qline "QN$(dospath "$job")")" "$ctrl_z"
      copy=$(ufile "$(basename "${job%.*}").CPY")
      cmp -s "$copy" "$f/DOC.TXT" || fail "the copy is not the document"
      has "$job" "#ORIGINAL F:\\DOC.TXT"
      has "$job" "#COPY $(dospath "$copy")"
      # The simulator on the host, then STATUS in DOSBox: the history and its details.
      faxsim
      bytes_are "$queue" "$(qline "HS$(dospath "$job")")" "$ctrl_z"
      : > "$KEYSCRIPT"
      pause_ticks 2; alt h; pause_ticks 2; screen 3; down; enter; pause_ticks 2; screen 4
      alt o; pause_ticks 1; alt o; pause_ticks 1; alt o
      batch "TYPIST KEYS.BIN" "NORVO STATUS > STATUS.TXT" "echo next > NEXT2.TXT"
      run_dosbox
      has "$c/SCR003.TXT" "Norvo Status - History of Success & Failure"
      out "$c/SCR003.TXT" | grep -qE 'Bob Jones.*0202.*Sent' || fail "the history row of Bob Jones lacks its fax number and Sent"
      has "$c/SCR004.TXT" "Norvo Status - History Detail"
      out "$c/SCR004.TXT" | grep -qE 'Original Document: +F:\\DOC\.TXT' || fail "the details lack the original's DOS path"
      out "$c/SCR004.TXT" | grep -qF "Temporary Filename: $(dospath "$copy")" ||
        fail "the details lack the copy's DOS path $(dospath "$copy")"
      out "$c/SCR004.TXT" | grep -qE 'Status: +Sent' || fail "the details lack the status"
      has "$c/NEXT2.TXT" next
    fi
    held_now=$(out "$c/MEM01.TXT" | awk '/^held/ { print $2 }')
    echo "NORVO.EXE held $held_now bytes of conventional memory while it ran through NORVOSWP" ;;
  memory)
    find_reserve || exit 1
    # Beside WP without the launcher: a clear message, nothing written.
    : > "$KEYSCRIPT"
    send_keys 0 1
    batch "TYPIST KEYS.BIN" "mem > MEM1.TXT" "WP -$reserve P NORVO SEND F:\\DOC.TXT > BESIDE.TXT" \
          "mem > MEM2.TXT" "WP -$reserve C WP SEND F:\\DOC.TXT > CHAIN.TXT" "mem > MEM3.TXT"
    run_dosbox
    has "$c/BESIDE.TXT" "NORVO cannot start: it needs "
    has "$c/BESIDE.TXT" " KB of conventional memory, and only "
    has "$c/BESIDE.TXT" "Start it through NORVOSWP, or free conventional memory."
    wp_ok "$c/BESIDE.TXT"
    a=$(out "$c/MEM1.TXT" | grep -E 'conventional|extended')
    b=$(out "$c/MEM2.TXT" | grep -E 'conventional|extended')
    [ -n "$a" ] && [ "$a" = "$b" ] || fail "memory not as before after the refusal: [$a] [$b]"
    # Through NORVOSWP the same WP lets it run: the typist's keys went to this run.
    has "$c/SCR001.TXT" "F:\\DOC.TXT"
    has "$c/SCR002.TXT" "Ann Smith"
    wp_ok "$c/CHAIN.TXT"
    # The refused run left nothing: the directory holds the one job of the run through NORVOSWP.
    ann=$(job_of "Ann Smith")
    if [ -z "$ann" ]; then
      fail "no job file for Ann Smith"
    else
      files_are KEYBOOK.PBK norvoq.dat norvoq.lck norvoq.wrk $(jobfiles "$ann")
      bytes_are "$(ufile norvoq.dat)" "$(qline "QN$(dospath "$ann")")" "$ctrl_z"
    fi
    c3=$(out "$c/MEM3.TXT" | grep -E 'conventional|extended')
    [ "$a" = "$c3" ] || fail "memory not given back after the chain: [$a] [$c3]"
    held_now=$(out "$c/MEM01.TXT" | awk '/^held/ { print $2 }')
    needs=$(out "$c/BESIDE.TXT" | sed -n 's/^NORVO cannot start: it needs \([0-9]*\) KB.*/\1/p')
    echo "NORVO.EXE: it asks for $needs KB; it held $held_now bytes of conventional memory" \
         "(its block and its environment) while it ran through NORVOSWP"
    [ -n "$held_now" ] && [ "$held_now" -le 65536 ] || fail "NORVO held ${held_now:-?} bytes"
    # The least memory NORVO starts in beside WP: WP leaves a little more free each time, until
    # NORVO's status menu shows (its screen ends the search). Each try below it must refuse
    # cleanly, and the first one that starts must work.
    rm -f "$c"/SCR*.TXT "$c"/MEM*.TXT
    : > "$KEYSCRIPT"
    pause_ticks 1; screen 9; alt o
    base=$(( needs * 64 - 0x40 ))
    tries=()
    for ((r = base; r <= base + 0x100; r += 8)); do
      tries+=("if not exist SCR009.TXT WP -$(printf %X $r) P NORVO STATUS > N$(printf %X $r).TXT")
    done
    batch "TYPIST KEYS.BIN" "mem > MEM1.TXT" "${tries[@]}" "mem > MEM2.TXT"
    run_dosbox
    has "$c/SCR009.TXT" "Faxes Queued For Sending"
    started=
    for ((r = base; r <= base + 0x100; r += 8)); do
      t=$c/N$(printf %X $r).TXT
      # (DOSBox makes the output file of a skipped line too, empty.)
      if out "$t" | grep -qF "NORVO cannot start"; then
        wp_ok "$t"
      elif out "$t" | grep -q "^WP block"; then
        started=$t
        break
      else
        break
      fi
    done
    if [ -z "$started" ] || [ "$started" = "$c/N$(printf %X $base).TXT" ]; then
      fail "no clean refusal followed by a start in the search (from $(printf %X $base) paragraphs)"
    else
      wp_ok "$started"
      least=$(out "$started" | sed -n 's/^WP leaves \([0-9]*\) bytes.*/\1/p')
      echo "NORVO.EXE starts beside WP when WP leaves $least bytes free (the interpreter's share" \
           "included); 128 bytes less and it refuses with its message"
    fi
    a=$(out "$c/MEM1.TXT" | grep -E 'conventional|extended')
    b=$(out "$c/MEM2.TXT" | grep -E 'conventional|extended')
    [ -n "$a" ] && [ "$a" = "$b" ] || fail "memory not as before after the search: [$a] [$b]" ;;
  stations)
    dosbox_need tmux
    # 1. Linux sends to Ann, then to Bob.
    linux_start s1 SEND 'F:\DOC.TXT'
    linux_wait s1 "Norvo Send A Fax" && linux_wait s1 "Bob Jones"
    linux_keys s1 M-b; linux_keys s1 Enter; linux_keys s1 M-o
    linux_end s1
    linux_start s2 SEND 'F:\DOC.TXT'
    linux_wait s2 "Bob Jones"
    linux_keys s2 M-b; linux_keys s2 Down; linux_keys s2 Enter; linux_keys s2 M-o
    linux_end s2
    queue=$(ufile norvoq.dat)
    ann=$(job_of "Ann Smith")
    bob=$(job_of "Bob Jones")
    if [ -z "$queue" ] || [ -z "$ann" ] || [ -z "$bob" ]; then
      fail "the Linux station wrote no queue or job files"
      ls -la "$f/FAX"
    else
      bytes_are "$queue" "$(qline "QN$(dospath "$ann")")" "$(qline "QN$(dospath "$bob")")" "$ctrl_z"
      common=(KEYBOOK.PBK norvoq.dat norvoq.lck norvoq.wrk)
      files_are "${common[@]}" $(jobfiles "$ann" "$bob")
      signalled "the Linux station"
      cp "$ann" "$work/ann.linux"
      # 2. DOS lists both and withdraws Bob's.
      : > "$KEYSCRIPT"
      pause_ticks 2; alt q; pause_ticks 2; screen 1; down; enter; pause_ticks 1; screen 2
      alt d; pause_ticks 1; screen 3; enter; pause_ticks 2; screen 4; alt o; pause_ticks 1; alt o
      batch "TYPIST KEYS.BIN" "NORVO STATUS > OUT1.TXT"
      run_dosbox
      out "$c/SCR001.TXT" | grep -qE 'Ann Smith.*0101' || fail "DOS lists no row for Ann Smith"
      out "$c/SCR001.TXT" | grep -qE 'Bob Jones.*0202' || fail "DOS lists no row for Bob Jones"
      has "$c/SCR002.TXT" "Norvo Status - Queued for Sending Details"
      has "$c/SCR002.TXT" "Bob Jones"
      has "$c/SCR002.TXT" "F:\\DOC.TXT"
      has "$c/SCR002.TXT" "$(dospath "$bob" | sed 's/TX$/CPY/')"
      has "$c/SCR003.TXT" "This entry has not been faxed.  Are you sure?"
      out "$c/SCR004.TXT" | grep -qE 'Bob Jones.*0202 +Pending Deletion' || fail "DOS does not show Bob's fax as withdrawn"
      bytes_are "$queue" "$(qline "QN$(dospath "$ann")")" "$(qline "QD$(dospath "$bob")")" "$ctrl_z"
      files_are "${common[@]}" $(jobfiles "$ann" "$bob")
      signalled "the DOS station"
      # 3. The simulator: Ann's is sent, Bob's becomes history deleted before it was sent.
      faxsim
      bytes_are "$queue" "$(qline "HS$(dospath "$ann")")" "$(qline "HD$(dospath "$bob")")" "$ctrl_z"
      # 4. DOS resends Ann's fax from the history, to Ann again.
      : > "$KEYSCRIPT"
      pause_ticks 2; alt h; pause_ticks 2; screen 5; enter; pause_ticks 2; screen 6
      alt r; pause_ticks 2; screen 7; alt b; enter; pause_ticks 1; alt o; pause_ticks 2
      screen 8; alt o; pause_ticks 1; alt o; pause_ticks 1; alt o
      batch "TYPIST KEYS.BIN" "NORVO STATUS > OUT2.TXT"
      run_dosbox
      out "$c/SCR005.TXT" | grep -qE 'Ann Smith.*0101.*Sent' || fail "DOS shows no sent history row for Ann Smith"
      has "$c/SCR005.TXT" "Deleted before sent"
      has "$c/SCR006.TXT" "$(dospath "$ann" | sed 's/TX$/CPY/')"
      has "$c/SCR007.TXT" "Norvo Send A Fax"
      has "$c/SCR007.TXT" "$(dospath "$ann" | sed 's/TX$/CPY/')"
      resend=$(grep -lF "#ORIGINAL $(dospath "$ann" | sed 's/TX$/CPY/')" $(find "$f/FAX" -maxdepth 1 -iname 'FD*.TX'))
      if [ -z "$resend" ]; then
        fail "DOS wrote no job file for the resend"
      else
        # The same fields as Linux's own job for Ann, but for the document, its copy and the times.
        resent_copy=$(sed -n 's/^#COPY \(.*\)\r$/\1/p' "$resend")
        submit=$(sed -n 's/^#SUBMIT \(.*\)\r$/\1/p' "$resend")
        after=$(sed -n 's/^#AFTER \(.*\)\r$/\1/p' "$resend")
        sed -e "s|^#ORIGINAL .*\r\$|#ORIGINAL $(dospath "$ann" | sed 's/TX$/CPY/; s/\\/\\\\/g')\r|" \
            -e "s|^#COPY .*\r\$|#COPY ${resent_copy//\\/\\\\}\r|" \
            -e "s|^#SUBMIT .*\r\$|#SUBMIT $submit\r|" -e "s|^#AFTER .*\r\$|#AFTER $after\r|" \
            "$work/ann.linux" > "$work/resend.expected"
        cmp -s "$resend" "$work/resend.expected" || {
          fail "the job file DOS wrote for the resend differs from Linux's for the same fields"
          diff <(od -c "$work/resend.expected") <(od -c "$resend") | head -20
        }
        cmp -s "$(ufile "${resent_copy##*\\}")" "$(ufile "$(basename "${ann%.*}").CPY")" ||
          fail "the resend's copy is not the document"
        bytes_are "$queue" "$(qline "HS$(dospath "$ann")")" "$(qline "HD$(dospath "$bob")")" \
          "$(qline "QN$(dospath "$resend")")" "$ctrl_z"
        files_are "${common[@]}" $(jobfiles "$ann" "$bob" "$resend")
        signalled "the DOS station"
      fi
      # 5. Linux sees both stations' work and deletes the withdrawn job from the history.
      linux_start s3 STATUS
      linux_wait s3 "Faxes Queued For Sending"
      linux_keys s3 M-q; linux_wait s3 "Ann Smith"; linux_screen s3 linux-queued.txt
      linux_keys s3 M-o
      linux_keys s3 M-h; linux_wait s3 "Deleted before sent"; linux_screen s3 linux-history.txt
      linux_keys s3 Down; linux_keys s3 Enter; linux_wait s3 "History Detail"
      linux_screen s3 linux-details.txt
      linux_keys s3 M-d; sleep 0.3; linux_keys s3 M-o; linux_keys s3 M-o
      linux_end s3
      grep -qE 'Ann Smith.*0101' "$work/linux-queued.txt" || fail "Linux lists no queued resend for Ann Smith"
      grep -qE 'Ann Smith.*0101.*Sent' "$work/linux-history.txt" || fail "Linux shows no sent row for Ann Smith"
      grep -qF "Bob Jones" "$work/linux-details.txt" || fail "Linux's details are not Bob's"
      [ -z "$(ufile "$(basename "$bob")")" ] || fail "Bob's job file is still there"
      [ -z "$(ufile "$(basename "${bob%.*}").CPY")" ] || fail "Bob's copy is still there"
      # The removal leaves its line blank, as every removal does.
      if [ -n "${resend:-}" ]; then
        bytes_are "$queue" "$(qline "HS$(dospath "$ann")")" "$(qline "")" \
          "$(qline "QN$(dospath "$resend")")" "$ctrl_z"
        files_are "${common[@]}" $(jobfiles "$ann" "$resend")
        signalled "the Linux station"
      fi
    fi ;;
  *)
    echo "unknown scenario $scenario"; exit 2 ;;
esac

dosbox_finish "$c"/*.TXT "$work"/*.txt "$work/dosbox.log" "$work/faxsim.log" "$f/FAX"
