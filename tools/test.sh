#!/usr/bin/env bash
# Builds norvane and runs every test: the unit and process tests on a plain
# build, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets for a bounded time with the
# soak run against the sanitizer build (tools/fuzz.sh --ci; the storm is a process test), then
# the Windows program and its tests under Wine (tools/test-windows.sh).
# NORVANE_FUZZ_SECONDS sets the time per fuzz target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
# The sanitizer build comes first so that the storm test runs against it.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
(cd build-sanitize && ctest --output-on-failure -j"$jobs" -L unit)
tools/fuzz.sh --ci --seconds "${NORVANE_FUZZ_SECONDS:-60}"
# The Windows program, cross-built with mingw-w64, under Wine.
sh tools/test-windows.sh
