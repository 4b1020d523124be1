#!/bin/sh
# Runs one process test in a network namespace of its own with only loopback
# up. The UDP ports a test picks and hands to its routers are then free for
# certain: no other test, here or in another tree on the same machine, can
# take one between the pick and the router's bind. Named namespaces made with
# `ip netns` stay visible machine-wide, so the Ethernet tests still work.
# usage: own_network.sh COMMAND [ARG...]
if [ "$(id -u)" -ne 0 ]; then
    # Making a network namespace needs root; the test then shares the
    # machine's loopback, and the tests that need root skip themselves.
    echo "own_network.sh: not root, running on the machine's own loopback" >&2
    exec "$@"
fi
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own_network.sh "$@"
