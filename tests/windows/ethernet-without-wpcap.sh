#!/bin/sh
# An Ethernet circuit of norvane.exe under Wine, where no usable wpcap.dll
# exists: the circuit fails to open with a clear line and start-up fails, so
# the program ends by itself, with status 1, before the main loop.
# Run twice: with Wine's own wpcap.dll (whose pcap_getevent is a stub) and
# with that DLL disabled, as on a Windows without Npcap.
# usage: ethernet-without-wpcap.sh path/to/norvane.exe
. "$(dirname "$0")/wine-lib.sh"
exe=${1:?usage: ethernet-without-wpcap.sh norvane.exe}
[ -f "$exe" ] || fail "$exe not found"
wine_prepare

mkdir -p "$NV_TMP/run"
cp "$exe" "$NV_TMP/run/norvane.exe"
printf '[node]\r\naddress=1.10\r\n[ethernet]\r\ninterface=eth0\r\n' >"$NV_TMP/run/norvane.ini"

run_case() {
    name=$1 overrides=$2 reason=$3
    log="$NV_TMP/$name.log"
    (cd "$NV_TMP/run" && WINEDLLOVERRIDES="$overrides" timeout 60 wine norvane.exe >"$log" 2>&1)
    status=$?
    note "$name: exit status $status"
    cat "$log"
    [ "$status" = 124 ] && fail "$name: norvane.exe did not end after the failed start-up"
    [ "$status" = 1 ] || fail "$name: exit status $status, expected 1"
    expect_stamped "$log"
    expect_line "Ethernet interface is: eth0" "$log"
    expect_line "Eth: error in pcap_findalldevs: the capture library wpcap\.dll $reason.*install Npcap or WinPcap" "$log"
    if grep -q "Main loop start" "$log"; then fail "$name: the main loop ran although the circuit did not open"; fi
    expect_line "Start-up failed: the router is not running" "$log"
}

run_case wine-wpcap "mscoree,mshtml=" "is Wine's own"
run_case no-wpcap "mscoree,mshtml=;wpcap=d" "could not be loaded \(126: "
echo "PASS: the Ethernet circuit failed to open with the capture library's reason, and start-up failed"
