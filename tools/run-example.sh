#!/usr/bin/env bash
# Builds norvane and runs it in example/ with the norvane.ini found there: a
# bridge circuit to a peer on 127.0.0.1, which works on any machine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TESTS=OFF
cmake --build build -j"$(nproc)" --target norvane
cd example
exec ../build/norvane
