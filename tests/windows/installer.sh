#!/bin/sh
# The Windows installer under Wine, run silently (/S) as an administrator's
# deployment would: it lays out Program Files\Norvane (norvane.exe, README.md,
# LICENSE.txt, the example norvane.ini, uninstall.exe), registers the service
# and its event source and the Add or Remove Programs entry; the service
# starts from the installed norvane.ini (edited here to this run's ports)
# and logs to %ProgramData%\Norvane\Norvane.log, there being no C:\temp.
# The uninstaller stops and removes the service and the files but keeps the
# edited norvane.ini, which a second install keeps too; /REMOVECONFIG takes
# it as well, and an unedited one goes without asking: nothing is left.
# usage: installer.sh path/to/norvane-<version>-win64-setup.exe
. "$(dirname "$0")/wine-lib.sh"
setup=${1:?usage: installer.sh norvane-VERSION-win64-setup.exe}
[ -f "$setup" ] || fail "$setup not found"
version=$(sed -n 's/^project(norvane VERSION \([0-9.]*\) .*/\1/p' "$NV_SOURCE/CMakeLists.txt")
case "$(basename "$setup")" in "norvane-$version-win64-setup.exe") ;; *) fail "the installer's name lacks the version $version" ;; esac
wine_prepare
pick_ports
cp "$setup" "$NV_TMP/setup.exe"

dir="$NV_DRIVE_C/Program Files/Norvane"
service_key='HKLM\System\CurrentControlSet\Services\Norvane'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\Norvane'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Norvane'
query() { timeout 30 wine reg query "$1" 2>/dev/null | tr -d '\r'; }
state() { timeout 30 wine sc query Norvane 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *\([0-9]\).*/\1/p'; }

install() {
    note "install /S"
    (cd "$NV_TMP" && timeout 120 wine setup.exe /S) || fail "the installer ended with $?"
    listing=$(cd "$dir" && ls | sort | tr '\n' ' ')
    [ "$listing" = "LICENSE.txt README.md norvane.exe norvane.ini uninstall.exe " ] || fail "installed files: $listing"
    cmp "$NV_SOURCE/README.md" "$dir/README.md" || fail "README.md differs from the source tree's"
    cmp "$NV_SOURCE/LICENSE" "$dir/LICENSE.txt" || fail "LICENSE.txt differs from the source tree's LICENSE"
    query "$service_key" >"$NV_TMP/service.reg"
    expect_line 'ImagePath +REG_(EXPAND_)?SZ +"C:\\Program Files\\Norvane\\norvane\.exe"$' "$NV_TMP/service.reg"
    expect_line 'Start +REG_DWORD +0x2$' "$NV_TMP/service.reg"
    query "$source_key" >"$NV_TMP/source.reg"
    expect_line 'EventMessageFile +REG_EXPAND_SZ +C:\\Program Files\\Norvane\\norvane\.exe$' "$NV_TMP/source.reg"
    query "$uninstall_key" >"$NV_TMP/uninstall.reg"
    expect_line "DisplayName +REG_SZ +Norvane $version\$" "$NV_TMP/uninstall.reg"
    expect_line "DisplayVersion +REG_SZ +$version\$" "$NV_TMP/uninstall.reg"
    expect_line 'UninstallString +REG_SZ +"C:\\Program Files\\Norvane\\uninstall\.exe"$' "$NV_TMP/uninstall.reg"
}

# The uninstaller copies itself away and returns at once: its work is done
# when its own file is gone.
uninstall() {  # arguments for the uninstaller
    note "uninstall $*"
    (cd "$NV_TMP" && timeout 60 wine "C:\\Program Files\\Norvane\\uninstall.exe" "$@") || fail "the uninstaller ended with $?"
    _i=0
    while [ -e "$dir/uninstall.exe" ] || query "$uninstall_key" | grep -q DisplayName; do
        [ "$_i" -lt 600 ] || fail "the uninstaller did not finish"
        sleep 0.1
        _i=$((_i + 1))
    done
    # The uninstaller runs as a copy of itself in the temporary folder; the
    # next install waits until that copy has ended, as a person would.
    _i=0
    while pgrep -f 'Au_\.exe' >/dev/null; do
        [ "$_i" -lt 300 ] || fail "the uninstaller's copy did not end"
        sleep 0.1
        _i=$((_i + 1))
    done
    [ -z "$(state)" ] || fail "the service is still registered (state $(state))"
    query "$service_key" | grep -q ImagePath && fail "the service's key is left"
    query "$source_key" | grep -q EventMessageFile && fail "the event source is left"
    query "$uninstall_key" | grep -q DisplayName && fail "the Add or Remove Programs entry is left"
    return 0
}

install
cmp "$NV_SOURCE/example/norvane.ini" "$dir/norvane.ini" || fail "norvane.ini differs from the example"

note "the service from the installed norvane.ini, edited to this run's ports"
printf '[node]\r\naddress=1.30\r\n[bridge]\r\naddress=127.0.0.1:%d\r\nport=%d\r\n' \
    "$NV_PORT_B" "$NV_PORT_A" >"$dir/norvane.ini"
cp "$dir/norvane.ini" "$NV_TMP/edited.ini"
rm -rf "$NV_DRIVE_C/temp"
timeout 60 wine net start Norvane >"$NV_TMP/start.out" 2>&1
cat "$NV_TMP/start.out"
log="$NV_DRIVE_C/ProgramData/Norvane/Norvane.log"
wait_for "Main loop start" 30 "$log" || { cat "$log" "$NV_TMP/session.log"; fail "the service's log did not reach Main loop start"; }
expect_line "Bridge interface sends to 127\.0\.0\.1:$NV_PORT_B and listens on $NV_PORT_A" "$log"

uninstall /S
[ "$(ls "$dir")" = "norvane.ini" ] || fail "left after uninstalling: $(ls "$dir" | tr '\n' ' ')"
cmp "$NV_TMP/edited.ini" "$dir/norvane.ini" || fail "the edited norvane.ini changed"

install
cmp "$NV_TMP/edited.ini" "$dir/norvane.ini" || fail "the second install replaced the edited norvane.ini"
uninstall /S /REMOVECONFIG
[ -e "$dir" ] && fail "left after uninstalling with /REMOVECONFIG: $(ls "$dir" | tr '\n' ' ')"

install
uninstall /S
[ -e "$dir" ] && fail "left after uninstalling an unedited install: $(ls "$dir" | tr '\n' ' ')"
echo "PASS: installed silently, service ran from the installed norvane.ini, uninstalled keeping only an edited norvane.ini"
