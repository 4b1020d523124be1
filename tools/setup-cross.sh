#!/usr/bin/env bash
# Installs what the ARM cross builds and their runs under qemu need on Debian 12
# (tools/setup.sh --cross):
#  - arm64 and armhf through Debian's multiarch: the foreign architecture's
#    libraries sit in /usr/lib/<triple>, where qemu finds them without -L;
#  - armel (ARMv6) in a root of its own, NORVANE_ARMEL_ROOT (default
#    /opt/norvane-armel): Debian's long-term security updates left armel
#    behind, so its packages no longer match the host's (libdbus-1-3,
#    linux-libc-dev) and multiarch cannot install them beside each other. The
#    root is unpacked from the armel packages; its shlibs.local holds their
#    shared-library dependency lines for dpkg-shlibdeps.
# Installing foreign packages can upgrade host packages to the same version
# (libc6 among them); that keeps within Debian 12 and the host working.
set -euo pipefail
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
apt_updated=""
apt_update() {  # once a run
  [ -n "$apt_updated" ] || $sudo_cmd apt-get update
  apt_updated=yes
}

# A new architecture's package lists come with the first update below.
for arch in arm64 armhf armel; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo_cmd dpkg --add-architecture "$arch"
done

packages=(qemu-user-static crossbuild-essential-arm64 crossbuild-essential-armhf crossbuild-essential-armel)
for arch in arm64 armhf; do
  packages+=("libpcap-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch" "libstdc++6:$arch")
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The armel root: what the program and the unit tests link and load.
root=${NORVANE_ARMEL_ROOT:-/opt/norvane-armel}
armel=(libc6 libgcc-s1 libstdc++6 libatomic1 gcc-12-base libpcap0.8 libpcap0.8-dev libdbus-1-3 libsystemd0 libcap2
       libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libzstd1 libgtest-dev libgmock-dev)
armel_versions() {
  apt-cache policy "${armel[@]/%/:armel}" | awk '/^[^ ]/ {name = $1} /^ *Candidate:/ {print name, $2}'
}
# Unpacked again only when a version changed (or the package lists were not there).
[ "$(cat "$root/packages" 2>/dev/null)" = "$(armel_versions)" ] && exit 0
apt_update
wanted=$(armel_versions)
debs=$(mktemp -d /tmp/norvane-armel.XXXXXX)
trap 'rm -rf "$debs"' EXIT
chmod 777 "$debs"  # apt downloads as a user of its own (_apt)
(cd "$debs" && apt-get download "${armel[@]/%/:armel}")
$sudo_cmd rm -rf "$root"
$sudo_cmd mkdir -p "$root"
for deb in "$debs"/*.deb; do
  $sudo_cmd dpkg-deb -x "$deb" "$root"
  dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./shlibs 2>/dev/null | grep -v '^udeb:' || true
done | $sudo_cmd tee "$root/shlibs.local" >/dev/null
echo "$wanted" | $sudo_cmd tee "$root/packages" >/dev/null
echo "armel root: $root"
