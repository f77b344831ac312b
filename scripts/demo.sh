#!/usr/bin/env bash
# Builds Norvo and runs the fax client on a demo user directory, with the fax server
# simulator working on the same directory in the background, so that faxes sent in the
# client move from "Faxes Queued for Sending" to the history a few seconds later. The
# simulator stops when the client ends.
#
#   scripts/demo.sh            the main menu
#   scripts/demo.sh STATUS     (or SEND [document], PHONEBOOK, CUSTOMIZE) one form
#
# The demo directory (default ./demo, or NORVO_DEMO_DIR) is mapped as drive F: so that the
# client's job file paths (F:\FDnnnnn.TX) fit its 30-character queue entries. It keeps its
# files between runs; delete it to start afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target norvo norvo-faxsim

demo=${NORVO_DEMO_DIR:-$root/demo}
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)

# Drive F: is the demo directory; C: stays the host's root so that host paths work too.
export NORVODRIVES="C=/;F=$demo"
export NORVOUSR='F:\'
export NORVOCP=${NORVOCP:-437}

# A sample phone book in the DOS code page, lines ended by CR LF.
if [ ! -e "$demo/KEYBOOK.PBK" ]; then
  printf '%s\r\n' \
    'ADAM ^ Adam Smith ^ Smith & Sons ^ 0171 555 0101 ^ Mornings only' \
    'BOB ^ Bob Jones ^ Jones Haulage ^ 0161 555 0202 ^ ' \
    'MUELLER ^ Hans Müller ^ Müller GmbH ^ 0049 30 555 0303 ^ Berlin office' \
    'ZED ^ Zed Zebedee ^ Zoo Supplies ^ 0131 555 0404 ^ Line often fails' |
    iconv -f UTF-8 -t "CP$NORVOCP" > "$demo/KEYBOOK.PBK"
fi
# Two documents to fax.
[ -e "$demo/LETTER.TXT" ] ||
  printf 'Dear customer,\r\n\r\nThis is a demonstration fax.\r\n' > "$demo/LETTER.TXT"
[ -e "$demo/PRICES.TXT" ] ||
  printf 'Price list\r\n\r\nWidgets   1.20\r\nGadgets   3.40\r\n' > "$demo/PRICES.TXT"
# Settings with a sender, so that the Customize form has something to show.
if [ ! -e "$demo/norvo.ini" ]; then
  pad() { printf '%-100s' "$1"; }
  printf '%s\r\n' '[Norvo]' 'COVER-PAGE=YES' 'SENDER-NAME=Demo User' \
    "ADDRESS1=$(pad '1 Demo Street')" "ADDRESS2=$(pad 'Demo Town')" "ADDRESS3=$(pad '')" \
    'ERROR-RETRY= 2' 'RETRY-INTERVAL= 1' 'CONFIRM=On Failure' 'RESOLUTION=FINE' \
    'PHONE-BOOK=F:\KEYBOOK.PBK' > "$demo/norvo.ini"
fi

# The fax server simulator looks at the queue every 8 seconds (so that a fax just sent can
# be seen waiting under "Faxes Queued for Sending"); numbers starting 0131 fail, every
# other call succeeds. A call takes half a second, during which the server holds the lock
# and the client shows its "Please Wait" box if it needs the queue.
sim_pid=
build/bin/norvo-faxsim --poll 8000 --rescan 8000 \
  --rule '0131*=failure@500' --rule '*=success@500' 'F:\' > "$demo/faxsim.log" 2>&1 &
sim_pid=$!
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  fi
  true
}
trap cleanup EXIT INT TERM

cd "$demo"
status=0
"$root/build/bin/norvo" "$@" || status=$?
cleanup
sim_pid=
cat <<EOT
Norvo ended. The demo user directory, drive F: in the client, is
  $demo
with norvoq.dat (the queue), FD*.TX (job files), FD*.CPY (document copies),
norvo.ini (settings), KEYBOOK.PBK (phone book), faxsim.log (the simulator's log).
Documents to try: F:\\LETTER.TXT and F:\\PRICES.TXT.
Manual: docs/USER.md and man -l docs/norvo.1
EOT
exit "$status"
