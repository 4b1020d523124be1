#!/bin/sh
# norvane.exe as a console program under Wine, with a bridge circuit on
# loopback to a Linux norvane: each side hears the other's hellos and brings
# the adjacency up. Then Ctrl-C (SIGINT, which Wine hands to the console's
# control handler as CTRL_C_EVENT) stops norvane.exe through its shutdown:
# its last hello, with an empty router list, takes the adjacency down on the
# Linux side at once, long before the neighbour's listen timer would.
# usage: console-bridge.sh path/to/norvane.exe [path/to/linux/norvane]
. "$(dirname "$0")/wine-lib.sh"
exe=${1:?usage: console-bridge.sh norvane.exe [linux norvane]}
linux=${2:-${NORVANE_LINUX:-$NV_SOURCE/build/norvane}}
[ -f "$exe" ] || fail "$exe not found"
[ -x "$linux" ] && linux=$(realpath "$linux") || skip "no Linux norvane at $linux; build it first or pass its path"
wine_prepare
pick_ports

mkdir -p "$NV_TMP/win" "$NV_TMP/linux"
cp "$exe" "$NV_TMP/win/norvane.exe"
# Windows side: node 1.10 listens on port A and sends to B. CR LF line ends,
# as a Windows editor writes them.
printf '[node]\r\naddress=1.10\r\n[bridge]\r\naddress=127.0.0.1:%d\r\nport=%d\r\n' \
    "$NV_PORT_B" "$NV_PORT_A" >"$NV_TMP/win/norvane.ini"
printf '[node]\naddress=1.20\n[bridge]\naddress=127.0.0.1:%d\nport=%d\n' \
    "$NV_PORT_A" "$NV_PORT_B" >"$NV_TMP/linux/norvane.ini"

(cd "$NV_TMP/linux" && exec timeout 150 "$linux" >"$NV_TMP/linux.log" 2>&1) &
track $!
(cd "$NV_TMP/win" && exec timeout 150 wine norvane.exe >"$NV_TMP/win.log" 2>&1) &
win_pid=$!
track $win_pid
note "Windows node 1.10 on port $NV_PORT_A, Linux node 1.20 on port $NV_PORT_B"

up_win="Adjacency up 1\.20 \(Slot [0-9]+\) on 127\.0\.0\.1"
up_linux="Adjacency up 1\.10 \(Slot [0-9]+\) on 127\.0\.0\.1"
ok=1
wait_for "$up_win" 90 "$NV_TMP/win.log" || ok=0
wait_for "$up_linux" 30 "$NV_TMP/linux.log" || ok=0
for side in win linux; do echo "--- $side.log"; cat "$NV_TMP/$side.log"; done
[ "$ok" = 1 ] || fail "the adjacency did not come up on both sides within the time allowed"

expect_stamped "$NV_TMP/win.log"
expect_line "Bridge interface sends to 127\.0\.0\.1:$NV_PORT_B and listens on $NV_PORT_A" "$NV_TMP/win.log"
expect_line "Main loop start" "$NV_TMP/win.log"
expect_line "$up_win" "$NV_TMP/win.log"
expect_line "$up_linux" "$NV_TMP/linux.log"
# A console run has no stop event: the loop only ends from outside.
if grep -q "Main loop terminated" "$NV_TMP/win.log"; then fail "the console run ended its main loop by itself"; fi

note "Ctrl-C to norvane.exe"
kill -INT $(pgrep -P "$win_pid") 2>/dev/null || fail "norvane.exe is not running"
down_linux="Adjacency down 1\.10 \(Slot [0-9]+\) on 127\.0\.0\.1:$NV_PORT_A: no longer lists this router"
ok=1
wait_for "Shutdown complete" 15 "$NV_TMP/win.log" || ok=0
wait_for "$down_linux" 5 "$NV_TMP/linux.log" || ok=0
wait "$win_pid"
status=$?
for side in win linux; do echo "--- $side.log"; tail -n 5 "$NV_TMP/$side.log"; done
[ "$ok" = 1 ] || fail "Ctrl-C did not run the shutdown that the neighbour sees"
[ "$status" = 0 ] || fail "norvane.exe exited with status $status after Ctrl-C"
tr -d '\r' <"$NV_TMP/win.log" | tail -n 1 | grep -q "Shutdown complete$" || fail "Shutdown complete is not the last line"
echo "PASS: adjacency up on both sides (Windows 1.10 under Wine, Linux 1.20); Ctrl-C shut norvane.exe down, exit 0"
