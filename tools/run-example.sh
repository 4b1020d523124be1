#!/usr/bin/env bash
# Builds norvane and runs it in example/ with the norvane.ini found there: a
# bridge circuit to a peer on 127.0.0.1, which works on any machine.
# The program is built in build-run/, a tree of its own, so that this command
# and tools/test.sh (build/) never build with each other's options.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TESTS=OFF -DNORVANE_SANITIZE=OFF
cmake --build build-run -j"$(nproc)" --target norvane
cd example
exec ../build-run/norvane
