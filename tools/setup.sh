#!/usr/bin/env bash
# Installs what norvane needs on Debian 12, if missing.
#
#   tools/setup.sh          what building and running the router needs
#   tools/setup.sh --test   that, and what building and running every test needs
#   tools/setup.sh --cross  the ARM cross builds and qemu to run them (tools/setup-cross.sh)
set -euo pipefail
[ "${1:-}" = "--cross" ] && exec "$(dirname "$0")/setup-cross.sh"
# Building and running the router (nlohmann/json builds the status documents).
packages=(build-essential cmake ninja-build pkg-config libpcap-dev nlohmann-json3-dev)
if [ "${1:-}" = "--test" ]; then
  # The unit tests and benchmarks.
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev)
  # The browser that loads the status page in a test.
  packages+=(chromium)
  # The monitoring server that scrapes /metrics in a test.
  packages+=(prometheus)
  # The process tests: namespaces and veth pairs, the frame decoder, the unit check.
  packages+=(python3 iproute2 util-linux tshark systemd)
  # The clock-step test, the Debian package's checks.
  packages+=(faketime dpkg-dev lintian logrotate zip)
  # The fuzz targets and the clang build.
  packages+=(clang-14 libclang-rt-14-dev)
  # The Windows program, its installer (makensis) and their tests under Wine.
  packages+=(mingw-w64 wine wine64 nsis procps)
fi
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
