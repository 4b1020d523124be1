#!/usr/bin/env bash
# Builds the Debian package in a build tree (cpack -G DEB) and checks it: its
# control fields and conffiles, its contents, lintian (no errors), the
# packaged unit (systemd-analyze verify, the same confinement as the unit
# that `norvane install` writes), the man page, the logrotate snippet, and the
# unpacked program run in console mode from the shipped example in
# /etc/norvane (in a network namespace of its own, so that the example's
# fixed UDP ports meet no other run). Needs root for the namespace.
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
unit="$unpacked/lib/systemd/system/norvane.service"
check "unit: ExecStart /usr/sbin/norvane" grep -qx 'ExecStart=/usr/sbin/norvane' "$unit"
check "unit: WorkingDirectory /etc/norvane" grep -qx 'WorkingDirectory=/etc/norvane' "$unit"
check "unit: not started by installing (no maintainer script enables it)" \
    sh -c "! dpkg-deb --ctrl-tarfile '$deb' | tar -t | grep -E 'postinst|preinst' >/dev/null"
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
    check "console run: the main loop runs until it is ended (timeout's TERM, 124)" \
        sh -c "grep -q 'Main loop start' '$tmp/console.log' && [ $rc -eq 124 ]"
    check "console run: nothing written beside the configuration" \
        test "$(ls "$unpacked/etc/norvane")" = "norvane.ini"
else
    echo "not root: the console run of the unpacked program is left out"
    failed=$((failed + 1))
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
