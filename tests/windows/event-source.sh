#!/bin/sh
# norvane.exe install registers the "Norvane" event source with the program's
# own message table, so that an event's description is found (read the way
# Event Viewer reads it, by event_text.exe); the service's real event naming
# its log file is reported under that identifier. uninstall (any
# case) deletes the service and the event source; a second uninstall reports
# DeleteService's 1060, and install works again afterwards.
# usage: event-source.sh path/to/norvane.exe path/to/event_text.exe
. "$(dirname "$0")/wine-lib.sh"
exe=${1:?usage: event-source.sh norvane.exe event_text.exe}
reader=${2:?usage: event-source.sh norvane.exe event_text.exe}
[ -f "$exe" ] || fail "$exe not found"
[ -f "$reader" ] || fail "$reader not found"
NV_WINEDEBUG="-all,+eventlog,fixme+advapi"
wine_prepare

dir="$NV_DRIVE_C/Program Files/Norvane"
mkdir -p "$dir"
cp "$exe" "$dir/norvane.exe"
cp "$reader" "$NV_TMP/event_text.exe"
winexe='C:\Program Files\Norvane\norvane.exe'
say() { (cd "$NV_TMP" && timeout 60 wine "$winexe" "$@" 2>/dev/null | tr -d '\r'); }
describe() { (cd "$NV_TMP" && timeout 60 wine "$NV_TMP/event_text.exe" Norvane "$@" 2>/dev/null | tr -d '\r'); }
text='Norvane logs to C:\ProgramData\Norvane\Norvane.log'

note "before install: no description"
before=$(describe 1 "$text")
printf "%s\n" "$before"
case $before in *"cannot be found"*) ;; *) fail "a description was found before install: '$before'" ;; esac

note "install"
out=$(say install)
echo "$out"
[ "$out" = "Service installed successfully" ] || fail "install printed '$out'"
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Norvane'
timeout 30 wine reg query "$source_key" 2>/dev/null | tr -d '\r' >"$NV_TMP/source.reg"
cat "$NV_TMP/source.reg"
expect_line 'EventMessageFile +REG_EXPAND_SZ +C:\\Program Files\\Norvane\\norvane\.exe$' "$NV_TMP/source.reg"
expect_line 'TypesSupported +REG_DWORD +0x7$' "$NV_TMP/source.reg"

note "the description, as Event Viewer finds it"
after=$(describe 1 "$text")
printf "%s\n" "$after"
[ "$after" = "$text" ] || fail "event 1 reads '$after', not the reported text"
other=$(describe 2 "$text")
case $other in *"cannot be found"*) ;; *) fail "an identifier the router never reports has a description: '$other'" ;; esac

note "the service reports its event under identifier 1"
printf '[node]\r\naddress=1.30\r\n' >"$NV_DRIVE_C/windows/norvane.ini"
rm -rf "$NV_DRIVE_C/temp"
timeout 60 wine net start Norvane >"$NV_TMP/start.out" 2>&1
# Wine's event log only traces the call: its arguments (type 4 information,
# category, event identifier, ...) and then the text. Without C:\temp the log
# goes to %ProgramData%.
wait_for 'ReportEventW L"Norvane logs to' 30 "$NV_TMP/session.log" ||
    { cat "$NV_TMP/session.log"; fail "no event naming the log file"; }
grep -Eq 'ReportEventW \([^,]*,0x0004,0x0000,0x00000001,' "$NV_TMP/session.log" ||
    { cat "$NV_TMP/session.log"; fail "the event is not information with identifier 1"; }
grep 'ReportEventW' "$NV_TMP/session.log"
_n=0
while [ "$_n" -lt 60 ] && timeout 30 wine sc query Norvane 2>/dev/null | tr -d '\r' | grep -Eq 'STATE *: *[234]'; do
    sleep 0.5
    _n=$((_n + 1))
done

note "uninstall"
out=$(say uninstall)
echo "$out"
[ "$out" = "Service uninstalled successfully" ] || fail "uninstall printed '$out'"
timeout 30 wine reg query 'HKLM\System\CurrentControlSet\Services\Norvane' >/dev/null 2>&1 &&
    fail "the service's key is still there"
timeout 30 wine reg query "$source_key" >/dev/null 2>&1 && fail "the event source is still registered"
gone=$(describe 1 "$text")
case $gone in *"cannot be found"*) ;; *) fail "a description is still found after uninstall: '$gone'" ;; esac

out=$(say UNINSTALL)
echo "$out"
[ "$out" = "DeleteService failed (1060)" ] || fail "second uninstall printed '$out'"
out=$(say install)
echo "$out"
[ "$out" = "Service installed successfully" ] || fail "install after uninstall printed '$out'"
echo "PASS: event source registered with its message table, uninstall takes back service and source"
