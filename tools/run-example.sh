#!/usr/bin/env bash
# The example: two routers, 1.1 (example/norvane.ini) and 1.2
# (example/neighbour/norvane.ini), bridged to each other over UDP on loopback,
# each with its status page. Their log lines are shown, each after its
# router's address; within seconds both say "Adjacency up". Ctrl-C stops
# both, each through its shutdown (last hellos, "Shutdown complete").
#
# The program is built in build-run/, a tree of its own, so that this command
# and tools/test.sh (build/) never build with each other's options; what the
# build needs is installed first (tools/setup.sh). NORVANE_PROGRAM=path runs
# an already built program instead (the process test does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
program=${NORVANE_PROGRAM:-}
if [ -z "$program" ]; then
    tools/setup.sh
    cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TESTS=OFF -DNORVANE_SANITIZE=OFF
    cmake --build build-run -j"$(nproc)" --target norvane
    program=$root/build-run/norvane
fi

# Job control: each router runs in a process group of its own, so that
# Ctrl-C reaches this script alone and each router gets exactly one stop
# request (a second one would end it before its shutdown is done).
set -m
pids=()
start() {  # address, directory
    (cd "$2" && exec "$program") > >(trap '' INT TERM; exec sed -u "s/^/[$1] /") 2>&1 &
    pids+=($!)
}
stop() {
    trap '' INT TERM
    kill -INT "${pids[@]}" 2>/dev/null || true
}
trap stop INT TERM
start 1.1 example
start 1.2 example/neighbour
echo "Status pages: http://127.0.0.1:8711/ (router 1.1) and http://127.0.0.1:8712/ (router 1.2)"
echo "Both routers log below; look for \"Adjacency up\" from each. Ctrl-C stops both."
status=0
for pid in "${pids[@]}"; do
    # A trapped Ctrl-C interrupts wait: wait again until the router is gone.
    while kill -0 "$pid" 2>/dev/null; do
        wait "$pid" && rc=0 || rc=$?
    done
    [ "${rc:-0}" -eq 0 ] || status=$rc
done
exit "$status"
