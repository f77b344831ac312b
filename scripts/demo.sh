#!/usr/bin/env bash
# Builds Norvo and runs the fax client on a demo user directory, with the fax server
# simulator working on the same directory in the background. The simulator stops when
# the client ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target norvo norvo-faxsim
demo=${NORVO_DEMO_DIR:-$root/demo}
mkdir -p "$demo"
if [ ! -e "$demo/KEYBOOK.PBK" ]; then
  printf '%s\r\n' \
    'ADAM ^ Adam Smith ^ Smith & Sons ^ 0171 555 0101 ^ Mornings only' \
    'BOB ^ Bob Jones ^ Jones Haulage ^ 0161 555 0202 ^ ' \
    'MUELLER ^ Hans Müller ^ Müller GmbH ^ 0049 30 555 0303 ^ Berlin office' \
    'ZED ^ Zed Zebedee ^ Zoo Supplies ^ 0131 555 0404 ^ ' | iconv -f UTF-8 -t CP437 > "$demo/KEYBOOK.PBK"
fi
[ -e "$demo/LETTER.TXT" ] || printf 'Dear customer,\r\n\r\nThis is a demonstration fax.\r\n' > "$demo/LETTER.TXT"
sim_pid=
if [ -x build/bin/norvo-faxsim ]; then
  build/bin/norvo-faxsim "$demo/" > "$demo/faxsim.log" 2>&1 &
  sim_pid=$!
fi
cleanup() { [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; true; }
trap cleanup EXIT
cd "$demo"
NORVOUSR="$demo/" "$root/build/bin/norvo" "$@"
