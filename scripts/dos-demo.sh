#!/usr/bin/env bash
# The DOS workstation as a person sees it: builds NORVO.EXE, NORVOSWP.EXE and the stand-in
# application WP.EXE, makes a demo DOS drive, starts the fax server simulator on it and opens
# DOSBox in a window at a prompt where one command, CHAIN, runs the whole chain: WP (holding
# most of conventional memory) calls NORVOSWP WP SEND C:\DOCS\LETTER.TXT, NORVOSWP swaps WP out
# and runs NORVO.EXE (NORVOCMD) in the memory it freed, NORVO shows the Send form, and after it
# WP checks that its memory came back intact. A few seconds later the simulator has "sent" the
# fax: NORVO STATUS shows it in the history. The simulator stops when DOSBox ends.
#
#   scripts/dos-demo.sh             DOSBox in a window (headless when there is no display)
#   scripts/dos-demo.sh --headless  the chain without a window: TYPIST.EXE types the keys and
#                                   the screens it captured are shown here
#
# The demo drive (default ./dos-demo, or NORVO_DOS_DEMO_DIR) is drive C: in DOSBox; the user
# directory is C:\FAX\. The folder is made afresh on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
headless=false
[ "${1:-}" = --headless ] && headless=true
# DOSBox draws its window through X11 (under Wayland through Xwayland's DISPLAY).
if [ -z "${DISPLAY:-}" ] && ! $headless; then
  echo "dos-demo: no display (DISPLAY is not set): running the chain headless."
  headless=true
fi

scripts/install-deps.sh
cmake --preset default > /dev/null
cmake --build --preset default -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
  --target norvo-faxsim norvo_dos_exe norvoswp_exe norvo_dos_wp norvo_dos_typist > /dev/null
dos=$root/build/dos

demo=${NORVO_DOS_DEMO_DIR:-$root/dos-demo}
rm -rf "$demo"
mkdir -p "$demo/FAX" "$demo/DOCS"
demo=$(cd "$demo" && pwd)
cp "$dos/NORVO.EXE" "$dos/NORVOSWP.EXE" "$dos/WP.EXE" "$dos/TYPIST.EXE" "$demo/"

# Sample documents, a phone book and settings, as a DOS machine keeps them (CR LF lines).
printf 'Dear customer,\r\n\r\nThis is a demonstration fax from a DOS workstation.\r\n' > "$demo/DOCS/LETTER.TXT"
printf 'Price list\r\n\r\nWidgets   1.20\r\nGadgets   3.40\r\n' > "$demo/DOCS/PRICES.TXT"
printf '%s\r\n' \
  'ADAM ^ Adam Smith ^ Smith & Sons ^ 0171 555 0101 ^ Mornings only' \
  'BOB ^ Bob Jones ^ Jones Haulage ^ 0161 555 0202 ^ ' \
  'ZED ^ Zed Zebedee ^ Zoo Supplies ^ 0131 555 0404 ^ Line often fails' > "$demo/FAX/KEYBOOK.PBK"
pad() { printf '%-100s' "$1"; }
printf '%s\r\n' '[Norvo]' 'COVER-PAGE=NO' 'SENDER-NAME=Demo User' \
  "ADDRESS1=$(pad '1 Demo Street')" "ADDRESS2=$(pad 'Demo Town')" "ADDRESS3=$(pad '')" \
  'ERROR-RETRY= 2' 'RETRY-INTERVAL= 1' 'CONFIRM=None' 'RESOLUTION=FINE' \
  'PHONE-BOOK=C:\FAX\KEYBOOK.PBK' > "$demo/FAX/norvo.ini"

# WP keeps all conventional memory but 28 KB for the interpreter and NORVOSWP (which needs
# about 20 KB in DOSBox); NORVO.EXE then runs in the memory NORVOSWP frees.
chain='WP -700 C WP SEND C:\DOCS\LETTER.TXT'
printf '%s\r\n' '@echo off' "$chain" > "$demo/CHAIN.BAT"
printf '%s\r\n' \
  'Norvo demo drive C:   user directory C:\FAX\   documents C:\DOCS\' \
  '' \
  '  CHAIN          WP, a large application, runs NORVOSWP WP SEND' \
  '                 C:\DOCS\LETTER.TXT and NORVO.EXE opens the Send form: pick a' \
  '                 recipient (Alt+B, the arrow keys, Enter), press Alt+O; then WP' \
  '                 checks its memory.' \
  '  NORVO STATUS   the queue and the history (the simulator sends within seconds)' \
  '  NORVO          the main menu' \
  '  MEM            the memory DOS has free' \
  '  RESCAN         refresh DOSBox'"'"'s view of the folder after the host changed it' \
  '  EXIT           end DOSBox and the simulator' > "$demo/README.TXT"

# The simulator on the host folder, drive C: to it: calls to 0131 numbers fail, others succeed.
export NORVODRIVES="C=$demo"
sim_pid=
"$root/build/bin/norvo-faxsim" --poll 500 --rescan 2000 --rule '0131*=failure@300' \
  --rule '*=success@300' 'C:\FAX\' > "$demo/faxsim.log" 2>&1 &
sim_pid=$!
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2> /dev/null && wait "$sim_pid" 2> /dev/null
    sim_pid=
  fi
  true
}
trap cleanup EXIT INT TERM

# shellcheck source=../tests/support/dosbox.sh
source "$root/tests/support/dosbox.sh"
# DOSBox's AUTOEXEC begins on the demo drive with the demo's environment.
autoexec=("mount c \"$demo\"" c: 'set PATH=Z:\;C:\' 'set NORVOUSR=C:\FAX\' 'set NORVOCMD=C:\NORVO.EXE')

if ! $headless; then
  dosbox_cycles=auto
  dosbox_conf "${autoexec[@]}" "type README.TXT" > "$demo/dosbox.conf"
  echo "dos-demo: DOSBox opens in a window; type CHAIN at the prompt, EXIT to end."
  # X11 only: without it SDL would fall back to drawing in this terminal.
  SDL_VIDEODRIVER=x11 dosbox -conf "$demo/dosbox.conf" > "$demo/dosbox.log" 2>&1 || true
  if grep -q "Exit to error" "$demo/dosbox.log"; then
    echo "dos-demo: DOSBox could not open its window ($(grep "Exit to error" "$demo/dosbox.log" | head -1)):" \
         "running the chain headless."
    headless=true
  fi
fi
if $headless; then
  dosbox_cycles="fixed 100000"
  export KEYSCRIPT=$demo/KEYS.BIN
  # shellcheck source=../client/dos/dosbox/keyscript.sh
  source "$root/client/dos/dosbox/keyscript.sh"
  run_headless() {
    dosbox_run "$demo" "${autoexec[@]}" "$@" exit || true
  }
  # The chain: the Send form, Bob Jones from the phone book, OK.
  : > "$KEYSCRIPT"
  pause_ticks 4; screen 1; alt b; down; enter; pause_ticks 2; screen 2; alt o; pause_ticks 2
  run_headless "TYPIST KEYS.BIN > NUL" "$chain > CHAIN.OUT"
  # The simulator works while the host waits for the queue to turn into history.
  for _ in $(seq 50); do
    grep -qa '^HS' "$(find "$demo/FAX" -maxdepth 1 -iname norvoq.dat | head -1)" 2> /dev/null && break
    sleep 0.2
  done
  # NORVO STATUS: the history and the fax's details.
  : > "$KEYSCRIPT"
  pause_ticks 2; alt h; pause_ticks 2; screen 3; enter; pause_ticks 2; screen 4
  alt o; pause_ticks 1; alt o; pause_ticks 1; alt o
  run_headless "TYPIST KEYS.BIN > NUL" "NORVO STATUS"
  show() {
    echo "=== $1"
    tr -d '\r' < "$2" | iconv -f CP437 -t UTF-8
  }
  for n in 1 2 3 4; do
    f=$(find "$demo" -maxdepth 1 -iname "SCR00$n.TXT" | head -1)
    [ -n "$f" ] || { echo "dos-demo: screen $n was not captured (see $demo/dosbox.log)"; exit 1; }
    case $n in
      1) show "NORVO.EXE's Send form, started by NORVOSWP for WP" "$f" ;;
      2) show "a recipient picked from the phone book" "$f" ;;
      3) show "NORVO STATUS after the simulator: the history" "$f" ;;
      4) show "the history details: the job file's DOS paths" "$f" ;;
    esac
  done
  echo "=== what WP printed around the chain"
  tr -d '\r' < "$(find "$demo" -maxdepth 1 -iname CHAIN.OUT | head -1)"
fi
cleanup
echo "dos-demo: the demo drive is $demo (faxsim.log is the simulator's log)."
