#!/bin/sh
# norvane.exe as a Windows service under Wine: installed twice (the second
# install reports CreateService's 1073), started with "net start", logging to
# C:\temp\Norvane.log, stopped with "net stop" after the shutdown lines; and
# before that started without C:\temp, when it logs to
# %ProgramData%\Norvane\Norvane.log. Each start names its log in the event log.
# A Linux norvane is the service's bridge peer, so that an adjacency is up
# when the stop comes and its down line is among the shutdown lines.
# usage: service.sh path/to/norvane.exe [path/to/linux/norvane]
. "$(dirname "$0")/wine-lib.sh"
exe=${1:?usage: service.sh norvane.exe [linux norvane]}
linux=${2:-${NORVANE_LINUX:-$NV_SOURCE/build/norvane}}
[ -f "$exe" ] || fail "$exe not found"
[ -x "$linux" ] && linux=$(realpath "$linux") || skip "no Linux norvane at $linux; build it first or pass its path"
# Event-log entries of the service show up in the session's output.
NV_WINEDEBUG="-all,+eventlog"
wine_prepare
pick_ports

# A folder with a blank in its name: the service's command line must be quoted.
dir="$NV_DRIVE_C/Program Files/Norvane"
mkdir -p "$dir"
cp "$exe" "$dir/norvane.exe"
winexe='C:\Program Files\Norvane\norvane.exe'

note "install"
first=$(cd "$NV_TMP" && timeout 60 wine "$winexe" install 2>/dev/null | tr -d '\r')
echo "$first"
[ "$first" = "Service installed successfully" ] || fail "first install printed '$first'"
second=$(cd "$NV_TMP" && timeout 60 wine "$winexe" INSTALL 2>/dev/null | tr -d '\r')
echo "$second"
[ "$second" = "CreateService failed (1073)" ] || fail "second install printed '$second'"

key='HKLM\System\CurrentControlSet\Services\Norvane'
timeout 30 wine reg query "$key" 2>/dev/null | tr -d '\r' >"$NV_TMP/service.reg"
cat "$NV_TMP/service.reg"
expect_line 'ImagePath +REG_(EXPAND_)?SZ +"C:\\Program Files\\Norvane\\norvane\.exe"$' "$NV_TMP/service.reg"
expect_line 'Start +REG_DWORD +0x2$' "$NV_TMP/service.reg"
expect_line 'ErrorControl +REG_DWORD +0x1$' "$NV_TMP/service.reg"
expect_line 'Type +REG_DWORD +0x10$' "$NV_TMP/service.reg"

state() { timeout 30 wine sc query Norvane 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *\([0-9]\).*/\1/p'; }
wait_state() {  # state number, seconds
    _n=0
    while [ "$_n" -lt "$(($2 * 2))" ]; do
        [ "$(state)" = "$1" ] && return 0
        sleep 0.5
        _n=$((_n + 1))
    done
    return 1
}

# Under Wine a service starts in C:\windows; its configuration goes there.
printf '[node]\r\naddress=1.30\r\n[bridge]\r\naddress=127.0.0.1:%d\r\nport=%d\r\n' \
    "$NV_PORT_B" "$NV_PORT_A" >"$NV_DRIVE_C/windows/norvane.ini"
log="$NV_DRIVE_C/temp/Norvane.log"

note "start without C:\\temp: the log goes to %ProgramData%\\Norvane"
# Wine's %ProgramData% is C:\users\Public; Windows' is C:\ProgramData.
program_data=$(timeout 30 wine cmd /c echo %ProgramData% 2>/dev/null | tr -d '\r')
case "$program_data" in C:\\*) ;; *) fail "no %ProgramData% ('$program_data')" ;; esac
fallback="$NV_DRIVE_C/$(echo "${program_data#C:\\}" | tr '\\' /)/Norvane/Norvane.log"
rm -rf "$NV_DRIVE_C/temp" "$(dirname "$fallback")"
timeout 60 wine net start Norvane >"$NV_TMP/start0.out" 2>&1
cat "$NV_TMP/start0.out"
wait_state 4 30 || fail "without C:\\\\temp the service is not running (state $(state))"
wait_for "Main loop start" 30 "$fallback" || { cat "$NV_TMP/session.log"; fail "no log in $program_data\\Norvane"; }
expect_line "Bridge interface sends to 127\.0\.0\.1:$NV_PORT_B and listens on $NV_PORT_A" "$fallback"
timeout 60 wine net stop Norvane >"$NV_TMP/stop0.out" 2>&1
wait_state 1 30 || fail "service did not report stopped (state $(state))"
[ -e "$log" ] && fail "a log file exists although C:\\\\temp did not"
grep 'ReportEventW' "$NV_TMP/session.log"
named=$(printf '%s\\Norvane\\Norvane.log' "$program_data" | sed 's/\\/\\\\/g')
[ "$(grep -cF "ReportEventW L\"Norvane logs to $named\"" "$NV_TMP/session.log")" = 1 ] ||
    fail "the event log does not name the log file once"

note "start, with a Linux norvane 1.20 as the bridge peer"
mkdir -p "$NV_TMP/linux"
printf '[node]\naddress=1.20\n[bridge]\naddress=127.0.0.1:%d\nport=%d\n' \
    "$NV_PORT_A" "$NV_PORT_B" >"$NV_TMP/linux/norvane.ini"
(cd "$NV_TMP/linux" && exec timeout 200 "$linux" >"$NV_TMP/linux.log" 2>&1) &
track $!
mkdir -p "$NV_DRIVE_C/temp"
timeout 60 wine net start Norvane >"$NV_TMP/start.out" 2>&1
cat "$NV_TMP/start.out"
wait_state 4 30 || fail "service not running (state $(state))"
wait_for "Main loop start" 30 "$log" || { cat "$log"; fail "the log file did not fill"; }
expect_stamped "$log"
expect_line "Bridge interface sends to 127\.0\.0\.1:$NV_PORT_B and listens on $NV_PORT_A" "$log"
wait_for "Adjacency up 1\.20 \(Slot [0-9]+\) on 127\.0\.0\.1" 90 "$log" ||
    { cat "$log" "$NV_TMP/linux.log"; fail "the service's adjacency to the Linux peer did not come up"; }

note "stop"
timeout 60 wine net stop Norvane >"$NV_TMP/stop.out" 2>&1
cat "$NV_TMP/stop.out"
wait_state 1 30 || fail "service did not report stopped (state $(state))"
tr -d '\r' <"$log" >"$NV_TMP/Norvane.log"
note 'C:\temp\Norvane.log'
cat "$NV_TMP/Norvane.log"
expect_line "Main loop terminated$" "$NV_TMP/Norvane.log"
expect_line "Adjacency down 1\.20 \(Slot [0-9]+\) on 127\.0\.0\.1:[0-9]+: shutdown$" "$NV_TMP/Norvane.log"
expect_line "Shutdown complete$" "$NV_TMP/Norvane.log"
tail -n 1 "$NV_TMP/Norvane.log" | grep -q "Shutdown complete$" || fail "Shutdown complete is not the last line"
# Shutdown order: the loop ends, then the adjacency goes down, then the end.
sed -n '/Main loop terminated/,$p' "$NV_TMP/Norvane.log" | grep -q "Adjacency down 1\.20" ||
    fail "the adjacency's down line does not follow Main loop terminated"
echo "PASS: service installed (second install 1073), started, logged, adjacency up, stopped with the shutdown lines"
