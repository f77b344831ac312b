#!/usr/bin/env bash
# Takes every screen picture of docs/USER.md from the real program: builds norvo, the fax
# server simulator and norvo-manual-screens, which walks through the forms in tmux and puts
# each screen into the manual behind its "<!-- picture: NAME -->" line. Run it after a form
# changes; the manual's test (manual_pictures_test) checks each picture against its section.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
  --target norvo norvo-faxsim norvo-manual-screens
build/bin/norvo-manual-screens docs/USER.md
