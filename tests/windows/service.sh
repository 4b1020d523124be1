#!/bin/sh
# norvane.exe as a Windows service under Wine: installed twice (the second
# install reports CreateService's 1073), started with "net start", logging to
# C:\temp\Norvane.log, stopped with "net stop" after the shutdown lines; and
# started without C:\temp, when the failure goes to the event log and the
# service stops.
# usage: service.sh path/to/norvane.exe
. "$(dirname "$0")/wine-lib.sh"
exe=${1:?usage: service.sh norvane.exe}
[ -f "$exe" ] || fail "$exe not found"
need_entry_point
need_landed src/host/service.cpp src/host/config.cpp src/sched/mainloop.cpp src/link/bridge_port.cpp \
    src/link/udp_socket.cpp
# Event-log entries of the service show up in the session's output.
NV_WINEDEBUG="-all,err+eventlog"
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
expect_line 'ImagePath +REG_EXPAND_SZ +"C:\\Program Files\\Norvane\\norvane\.exe"$' "$NV_TMP/service.reg"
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

note "start without C:\\temp"
rm -rf "$NV_DRIVE_C/temp"
timeout 60 wine net start Norvane >"$NV_TMP/start0.out" 2>&1
cat "$NV_TMP/start0.out"
wait_state 1 30 || fail "without C:\\temp the service did not stop (state $(state))"
[ -e "$log" ] && fail "a log file exists although C:\\temp did not"
wait_for 'ReportEventW L".* failed with 3"' 10 "$NV_TMP/session.log" ||
    { cat "$NV_TMP/session.log"; fail "no event-log entry for the log file that could not be opened"; }
grep 'ReportEventW' "$NV_TMP/session.log"

note "start"
mkdir -p "$NV_DRIVE_C/temp"
timeout 60 wine net start Norvane >"$NV_TMP/start.out" 2>&1
cat "$NV_TMP/start.out"
wait_state 4 30 || fail "service not running (state $(state))"
wait_for "Main loop start" 30 "$log" || { cat "$log"; fail "the log file did not fill"; }
expect_stamped "$log"
expect_line "Bridge interface sends to 127\.0\.0\.1:$NV_PORT_B and listens on $NV_PORT_A" "$log"
# The hellos to the absent peer go on while the service runs.
sleep 2

note "stop"
timeout 60 wine net stop Norvane >"$NV_TMP/stop.out" 2>&1
cat "$NV_TMP/stop.out"
wait_state 1 30 || fail "service did not report stopped (state $(state))"
tr -d '\r' <"$log" >"$NV_TMP/Norvane.log"
echo "--- C:\\temp\\Norvane.log"
cat "$NV_TMP/Norvane.log"
expect_line "Main loop terminated$" "$NV_TMP/Norvane.log"
expect_line "Shutdown complete$" "$NV_TMP/Norvane.log"
tail -n 1 "$NV_TMP/Norvane.log" | grep -q "Shutdown complete$" || fail "Shutdown complete is not the last line"
sed -n '/Main loop start/,$p' "$NV_TMP/Norvane.log" | grep -q "Main loop terminated" ||
    fail "Main loop terminated does not follow Main loop start"
echo "PASS: service installed (second install 1073), started, logged, stopped with the shutdown lines"
