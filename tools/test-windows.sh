#!/bin/sh
# Builds norvane for Linux and, with mingw-w64, for Windows, then runs the
# Windows tests under Wine: the unit tests, a console run bridged to the
# Linux program, the service, an Ethernet circuit without wpcap.dll, the
# status page fetched from the Linux side; then
# it makes the zip for Windows users and runs the event-source and uninstall
# test on the program unpacked from it; and it makes the installer
# (makensis) and runs it, the service it installs and its uninstaller.
# Each Wine test uses a prefix of its own under /tmp and removes it.
# usage: tools/test-windows.sh [linux build dir] [windows build dir]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=${1:-$root/build}
win_build=${2:-$root/build-win}

command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
    { echo "mingw-w64 is not installed (apt-get install mingw-w64)"; exit 77; }
command -v wine >/dev/null 2>&1 || { echo "wine is not installed (apt-get install wine)"; exit 77; }

cmake -S "$root" -B "$linux_build" -G Ninja >/dev/null && cmake --build "$linux_build" -j8 ||
    { echo "FAIL: Linux build"; exit 1; }
cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DNORVANE_WERROR=ON >/dev/null &&
    cmake --build "$win_build" -j8 && cmake --build "$win_build" --target installer ||
    { echo "FAIL: Windows build"; exit 1; }

failed=0
summary=""
run() {  # name, command...
    name=$1
    shift
    echo "=== $name"
    timeout 600 "$@"
    rc=$?
    case $rc in
        0) result=passed ;;
        # mingw-w64 and wine are there (checked above) and both programs are
        # built, so a script that skips has met a fault.
        77) result="FAILED (skipped)"; failed=1 ;;
        *) result="FAILED ($rc)"; failed=1 ;;
    esac
    summary="$summary$name: $result\n"
}
run unit sh "$root/tests/windows/run-unit-tests.sh" "$win_build/tests/norvane_unit_tests.exe"
run console-bridge sh "$root/tests/windows/console-bridge.sh" "$win_build/norvane.exe" "$linux_build/norvane"
run service sh "$root/tests/windows/service.sh" "$win_build/norvane.exe" "$linux_build/norvane"
run ethernet-without-wpcap sh "$root/tests/windows/ethernet-without-wpcap.sh" "$win_build/norvane.exe"
run status sh "$root/tests/windows/status.sh" "$win_build/norvane.exe" "$linux_build/norvane"
run zip sh "$root/tests/windows/zip.sh" "$win_build"
run event-source sh "$root/tests/windows/event-source.sh" "$(ls "$win_build"/zip-check/*/norvane.exe 2>/dev/null ||
    echo "$win_build/norvane.exe")" "$win_build/tests/event_text.exe"
run installer sh "$root/tests/windows/installer.sh" "$(ls "$win_build"/norvane-*-win64-setup.exe)"
echo "=== summary"
printf "$summary"
exit $failed
