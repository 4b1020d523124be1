# Shared set-up of the Windows tests under Wine, sourced by the scripts here.
# Each script runs in a Wine prefix of its own under /tmp, with a session that
# is up before the router starts, and removes the prefix, its wineserver and
# its socket folder when it ends, whatever the outcome.

NV_SOURCE=$(cd "$(dirname "$0")/../.." && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
note() { printf -- '--- %s\n' "$*"; }

# waits up to $2 seconds for the extended regular expression $1 in file $3
wait_for() {
    _pattern=$1 _seconds=$2 _file=$3 _i=0
    while [ "$_i" -lt "$((_seconds * 10))" ]; do
        grep -Eq -- "$_pattern" "$_file" 2>/dev/null && return 0
        sleep 0.1
        _i=$((_i + 1))
    done
    return 1
}

# Processes a script started (Linux routers, Wine programs), ended by id.
NV_PIDS=""
track() { NV_PIDS="$NV_PIDS $1"; }

wine_cleanup() {
    _rc=$?
    for p in $NV_PIDS; do kill "$p" 2>/dev/null; done
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        _id=$(printf 'server-%x-%x' "0x$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
        timeout 30 wineserver -k >/dev/null 2>&1
        [ -n "${NV_KEEPALIVE:-}" ] && kill "$NV_KEEPALIVE" 2>/dev/null
        wait 2>/dev/null
        # The server's socket folder is /tmp/wine-XXXXXX/server-<device>-<inode>
        # of this prefix; remove it and the folder when nothing else is in it.
        for d in /tmp/wine-*/"$_id"; do
            [ -d "$d" ] || continue
            rm -rf "$d"
            rmdir "$(dirname "$d")" 2>/dev/null
        done
    fi
    [ -n "${NV_TMP:-}" ] && rm -rf "$NV_TMP"
    exit "$_rc"
}

# Creates the prefix and brings the session up: services.exe runs and a
# keep-alive process holds the session, so that a console program's
# StartServiceCtrlDispatcher fails with 1063 at once.
wine_prepare() {
    command -v wine >/dev/null 2>&1 || skip "wine is not installed"
    command -v wineserver >/dev/null 2>&1 || skip "wineserver is not installed"
    NV_TMP=$(mktemp -d /tmp/norvane-wine.XXXXXX)
    export WINEPREFIX="$NV_TMP/prefix"
    export WINEDEBUG=${NV_WINEDEBUG:--all}
    export WINEDLLOVERRIDES="mscoree,mshtml="
    trap wine_cleanup EXIT
    trap 'exit 1' INT TERM
    mkdir -p "$WINEPREFIX"
    timeout 180 wineboot -i >"$NV_TMP/wineboot.log" 2>&1 || fail "wineboot could not create the prefix"
    # The session that created the prefix keeps a service control pipe busy;
    # a console program's dispatcher call then waits about 10 s. A new session
    # has no such leftovers.
    timeout 60 wineserver -w
    # Whichever of these brings the session up starts services.exe, whose
    # output (the services' debug lines) goes where that process's goes: all
    # of them write to the session log, so it is caught whoever wins.
    : >"$NV_TMP/session.log"
    wine cmd /c "ping -n 900 127.0.0.1 >nul" >>"$NV_TMP/session.log" 2>&1 &
    NV_KEEPALIVE=$!
    timeout 60 wine net start spooler >>"$NV_TMP/session.log" 2>&1
    timeout 60 wine net stop spooler >>"$NV_TMP/session.log" 2>&1
    NV_DRIVE_C="$WINEPREFIX/drive_c"
}

# The router's log lines begin with a local time stamp.
expect_stamped() {
    head -n 1 "$1" | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' ||
        fail "first line of $1 has no time stamp: $(head -n 1 "$1")"
}

expect_line() {
    grep -Eq -- "$1" "$2" || { echo "--- $2:"; cat "$2"; fail "no line matching '$1' in $2"; }
}

# Two UDP ports on loopback for this run, away from other runs.
pick_ports() {
    NV_PORT_A=$((21000 + ($$ % 4000) * 2))
    NV_PORT_B=$((NV_PORT_A + 1))
}
