#!/bin/sh
# The unit tests, cross-built for Windows, under Wine.
# usage: run-unit-tests.sh path/to/norvane_unit_tests.exe [gtest options]
. "$(dirname "$0")/wine-lib.sh"
exe=${1:?usage: run-unit-tests.sh norvane_unit_tests.exe}
shift
[ -f "$exe" ] || fail "$exe not found"
wine_prepare
cd "$(dirname "$exe")" || exit 1
timeout 300 wine "$(basename "$exe")" "$@"
