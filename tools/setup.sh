#!/usr/bin/env bash
# Installs what building and testing norvane needs on Debian 12, if missing.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libpcap-dev googletest libgtest-dev libgmock-dev
          libbenchmark-dev python3 iproute2 tshark clang-14 libclang-rt-14-dev
          mingw-w64 wine wine64 faketime)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
