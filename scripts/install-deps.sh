#!/usr/bin/env bash
# Installs the Debian packages that building and testing Norvo need.
# Runs apt-get itself as root, else through sudo.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libncurses-dev
  clang libclang-rt-dev
  nlohmann-json3-dev
  tmux strace dosbox util-linux mtools fuse3 libfuse3-dev
  g++-multilib libstb-dev
  hylafax-server hylafax-client iaxmodem
  samba smbclient libsmbclient-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
