#!/usr/bin/env bash
# Builds the Debian package in a build tree (cpack -G DEB) and checks it: its
# control fields and conffiles, its contents, lintian (no errors), the
# packaged unit (systemd-analyze verify, the same confinement as the unit
# that `norvane install` writes), the man page, the logrotate snippet, and the
# unpacked program run in console mode from the shipped example in
# /etc/norvane (in a network namespace of its own, so that the example's
# fixed UDP ports meet no other run), and the package installed, removed and
# purged in a scratch root, with its maintainer scripts' calls of systemd
# checked in a mount namespace of their own. Needs root for the namespaces.
# A cross build's package is checked the same way, its program run under the
# build's emulator (cmake/emulator.cmake).
# usage: tools/test-package.sh [build dir] [Debian architecture, default the host's]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
arch=${2:-$(dpkg --print-architecture)}
run=""  # what runs the package's program: nothing, or the cross build's emulator
[ -x "$build/emulator" ] && run="$build/emulator"
passed=0
failed=0
check() {  # what, command...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAIL: $what"
    fi
}

cmake --build "$build" -j6 >/dev/null || { echo "FAIL: build"; exit 1; }
version=$(sed -n 's/^project(norvane VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
deb="$build/norvane_${version}_${arch}.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; echo "FAIL: cpack"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }
echo "package: $deb"

tmp=$(mktemp -d /tmp/norvane-package.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# Control fields and conffiles.
dpkg-deb --info "$deb" | tee "$tmp/info"
field() { dpkg-deb --field "$deb" "$1"; }
check "package name, version and architecture" \
    test "$(field Package) $(field Version) $(field Architecture)" = "norvane $version $arch"
check "dependencies found by dpkg-shlibdeps (libc6, libpcap0.8)" \
    sh -c "dpkg-deb --field '$deb' Depends | grep -q 'libc6 (>=' && dpkg-deb --field '$deb' Depends | grep -q 'libpcap0.8'"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./conffiles >"$tmp/conffiles"
check "conffiles: the configuration and the logrotate snippet" \
    test "$(sort "$tmp/conffiles")" = "$(printf '/etc/logrotate.d/norvane\n/etc/norvane/norvane.ini')"

# Contents: exactly these files.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$tmp/files"
cat "$tmp/files"
sort >"$tmp/expected" <<'EOF'
./etc/logrotate.d/norvane
./etc/norvane/norvane.ini
./lib/systemd/system/norvane.service
./usr/sbin/norvane
./usr/share/doc/norvane/README.md
./usr/share/doc/norvane/changelog.gz
./usr/share/doc/norvane/copyright
./usr/share/man/man8/norvane.8.gz
EOF
check "contents" diff "$tmp/expected" "$tmp/files"
check "the program is executable, root-owned" \
    sh -c "dpkg-deb --contents '$deb' | grep -E '^-rwxr-xr-x root/root .* \./usr/sbin/norvane$' >/dev/null"

# lintian: no errors (warnings and notes are shown).
lintian --info "$deb" >"$tmp/lintian" 2>&1
cat "$tmp/lintian"
check "lintian reports no errors" sh -c "! grep -q '^E: ' '$tmp/lintian'"

# Unpacked.
unpacked="$tmp/root"
dpkg-deb -x "$deb" "$unpacked"
check "the example configuration as /etc/norvane/norvane.ini" \
    cmp "$root/example/norvane.ini" "$unpacked/etc/norvane/norvane.ini"
# The copyright file carries LICENSE's text, in the copyright format's indentation.
check "copyright: the MIT (Expat) licence of LICENSE" \
    sh -c "grep -qx 'License: Expat' '$unpacked/usr/share/doc/norvane/copyright' &&
        sed -n '/^Permission/,\$p' '$root/LICENSE' | sed 's/^\$/./; s/^/ /' >'$tmp/licence' &&
        grep -Fqf '$tmp/licence' '$unpacked/usr/share/doc/norvane/copyright' &&
        [ \"\$(tail -n \$(wc -l <'$tmp/licence') '$unpacked/usr/share/doc/norvane/copyright')\" = \"\$(cat '$tmp/licence')\" ]"
unit="$unpacked/lib/systemd/system/norvane.service"
check "unit: ExecStart /usr/sbin/norvane" grep -qx 'ExecStart=/usr/sbin/norvane' "$unit"
check "unit: WorkingDirectory /etc/norvane" grep -qx 'WorkingDirectory=/etc/norvane' "$unit"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$tmp" ./postinst ./prerm ./postrm
check "maintainer scripts: postinst, prerm and postrm" test -x "$tmp/postinst" -a -x "$tmp/prerm" -a -x "$tmp/postrm"
check "unit: not enabled or started by installing" sh -c "! grep -Eq '(systemctl|deb-systemd-[a-z]*) .*(enable|start)' '$tmp/postinst'"
mkdir -p "$tmp/units"
(cd "$tmp" && NORVANE_SYSTEMD_DIR="$tmp/units" $run "$unpacked/usr/sbin/norvane" install >/dev/null)
# The same [Unit] and [Service] lines as the unit `install` writes, but for
# the two paths and the package's man page.
service_lines() { grep -Ev '^(ExecStart|WorkingDirectory|Documentation)=|^\[|^$|^#' "$1" | sort; }
check "unit: the same confinement and restart lines as the installed unit" \
    diff <(service_lines "$tmp/units/norvane.service") <(service_lines "$unit")
if command -v systemd-analyze >/dev/null; then
    # verify wants the program and the man page where the unit names them.
    sed "s|^ExecStart=/usr/sbin/norvane|ExecStart=$unpacked/usr/sbin/norvane|" "$unit" >"$tmp/norvane.service"
    check "systemd-analyze verify accepts the packaged unit" \
        sh -c "out=\$(MANPATH='$unpacked/usr/share/man' systemd-analyze verify '$tmp/norvane.service' 2>&1); echo \"\$out\"; [ -z \"\$out\" ]"
    systemd-analyze security --offline=yes "$tmp/norvane.service" | tail -n 1
fi
check "man page renders without warnings" \
    sh -c "out=\$(MANWIDTH=80 man --warnings -l '$unpacked/usr/share/man/man8/norvane.8.gz' 2>&1 >/dev/null); echo \"\$out\"; [ -z \"\$out\" ]"
if command -v logrotate >/dev/null; then
    check "logrotate reads the snippet" \
        sh -c "logrotate --debug --state '$tmp/logrotate.state' '$unpacked/etc/logrotate.d/norvane' >'$tmp/logrotate.out' 2>&1 || { cat '$tmp/logrotate.out'; false; }"
fi

# The unpacked program, from the example, in console mode.
if [ "$(id -u)" -eq 0 ]; then
    (cd "$unpacked/etc/norvane" &&
        unshare --net sh -c "ip link set lo up && exec timeout -s TERM 3 $run '$unpacked/usr/sbin/norvane'" \
            >"$tmp/console.log" 2>&1)
    rc=$?
    cat "$tmp/console.log"
    check "console run: the example's bridge circuit" \
        grep -Eq '^[0-9-]+ [0-9:]+ Bridge interface sends to 127\.0\.0\.1:4712 and listens on 4711$' "$tmp/console.log"
    check "console run: the main loop runs until it is ended (timeout's TERM, 124), then shuts down" \
        sh -c "grep -q 'Main loop start' '$tmp/console.log' && [ $rc -eq 124 ] &&
            tail -n 1 '$tmp/console.log' | grep -q 'Shutdown complete$'"
    check "console run: nothing written beside the configuration" \
        test "$(ls "$unpacked/etc/norvane")" = "norvane.ini"
else
    echo "not root: the console run of the unpacked program is left out"
    failed=$((failed + 1))
fi

# Installed, removed and purged in a scratch root (dpkg --root; the scripts
# run outside it with DPKG_ROOT set, as dpkg does for a root without a
# shell), then the scripts' calls of systemd, which the scratch root leaves
# out, with systemd shown as running in a mount namespace of their own.
install_remove_purge() {
    local scratch="$tmp/scratch" left
    mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
    : >"$scratch/var/lib/dpkg/status"
    # A cross build's package goes into the scratch root all the same.
    local foreign=""
    [ "$arch" = "$(dpkg --print-architecture)" ] || foreign=--force-architecture
    dpkgr() {
        dpkg --root="$scratch" --force-script-chrootless --force-depends $foreign --log=/dev/null "$@" \
            >>"$tmp/dpkg.log" 2>&1
    }
    contents() { (cd "$scratch" && find . -path ./var/lib/dpkg -prune -o ! -type d -print | sort); }
    check "scratch root: installs" dpkgr --install "$deb"
    check "scratch root: every file of the package in place" diff "$tmp/expected" <(contents)
    check "scratch root: installing enabled nothing and wrote no log" \
        test ! -e "$scratch/etc/systemd/system/multi-user.target.wants/norvane.service" -a ! -e "$scratch/var/log"
    # What enabling and running the service would leave.
    mkdir -p "$scratch/etc/systemd/system/multi-user.target.wants" "$scratch/var/log"
    ln -s /lib/systemd/system/norvane.service "$scratch/etc/systemd/system/multi-user.target.wants/norvane.service"
    touch "$scratch/var/log/norvane.log" "$scratch/var/log/norvane.log.1" "$scratch/var/log/norvane.log.2.gz"
    check "scratch root: removes" dpkgr --remove norvane
    left=$(contents | tr '\n' ' ')
    check "scratch root: removal leaves the configuration, the log and the enable link" test "$left" = \
        "./etc/logrotate.d/norvane ./etc/norvane/norvane.ini ./etc/systemd/system/multi-user.target.wants/norvane.service ./var/log/norvane.log ./var/log/norvane.log.1 ./var/log/norvane.log.2.gz "
    check "scratch root: purges" dpkgr --purge norvane
    check "scratch root: nothing left after the purge" test -z "$(contents)"
    check "scratch root: dpkg knows no norvane" sh -c "! dpkg --root='$scratch' -s norvane >/dev/null 2>&1"

    # The scripts' systemd calls, recorded by stand-ins for systemctl and
    # deb-systemd-*; /run, /var/log and /etc/systemd are the namespace's own.
    mkdir -p "$tmp/stubs"
    for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
        printf '#!/bin/sh
echo "%s $*" >>"%s/calls"
' "$tool" "$tmp" >"$tmp/stubs/$tool"
        chmod +x "$tmp/stubs/$tool"
    done
    unshare --mount sh -c "
        mount -t tmpfs none /run && mount -t tmpfs none /var/log && mount -t tmpfs none /etc/systemd &&
        mkdir -p /run/systemd/system /etc/systemd/system/multi-user.target.wants && touch /var/log/norvane.log &&
        ln -s /lib/systemd/system/norvane.service /etc/systemd/system/multi-user.target.wants/norvane.service &&
        export PATH='$tmp/stubs':\$PATH && unset DPKG_ROOT &&
        '$tmp/postinst' configure && '$tmp/prerm' remove && '$tmp/postrm' remove && '$tmp/postrm' purge &&
        find /var/log /etc/systemd/system -mindepth 1 >'$tmp/after-purge'" >>"$tmp/dpkg.log" 2>&1
    check "scripts: daemon-reload on install, stop before removal, reload on removal, purge" test "$(cat "$tmp/calls" 2>/dev/null)" = \
"systemctl --system daemon-reload
deb-systemd-invoke stop norvane.service
systemctl --system daemon-reload
deb-systemd-helper purge norvane.service
systemctl --system daemon-reload"
    check "scripts: purge removes the log and the enable link" test -f "$tmp/after-purge" -a ! -s "$tmp/after-purge"
    [ "$failed" -eq 0 ] || cat "$tmp/dpkg.log"
}
if [ "$(id -u)" -eq 0 ]; then
    install_remove_purge
else
    echo "not root: the scratch-root install is left out"
    failed=$((failed + 1))
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
