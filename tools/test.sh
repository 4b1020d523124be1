#!/usr/bin/env bash
# Builds norvane and runs every test, as the project's CI does:
#  1. the plain build (build/): the unit and process tests;
#  2. the sanitizer build (build-sanitize/, AddressSanitizer and
#     UndefinedBehaviorSanitizer): the unit tests;
#  3. a Release build with GCC (build-release/, what a packager builds) and a
#     build with clang (build-clang/): the whole tree, then the unit tests;
#  4. the fuzz targets for a bounded time with their coverage, then the soak
#     run against the sanitizer build (tools/fuzz.sh --ci; the storm is a
#     process test that CTest runs against the sanitizer build);
#  5. the Debian package: built, checked, unpacked and run (tools/test-package.sh);
#  6. the ARM packages (arm64, armhf, armel; cmake/toolchains/): each
#     cross-built, its unit tests and bridge process tests run under qemu, its
#     package built and checked (build-arm64/, build-armhf/, build-armel/);
#  7. the Windows program, its installer and their tests under Wine
#     (tools/test-windows.sh).
# Every tree is configured with all of its options each time, so a tree left
# by another command cannot change what is built or tested, and warnings are
# errors (NORVANE_WERROR). Every CTest run fails when it finds no tests or
# skips one.
# NORVANE_FUZZ_SECONDS sets the time per fuzz target (default 60),
# NORVANE_JOBS the number of parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test
tools/setup.sh --cross
jobs=${NORVANE_JOBS:-$(nproc)}
ci=(-G Ninja -DNORVANE_WERROR=ON -DNORVANE_TESTS=ON -DNORVANE_FUZZ=OFF -DNORVANE_BENCH=OFF)
# Tests skip only without root, which this command has: here a skip is a failure.
ctest_in() {
  (cd "$1" && shift && ctest --no-tests=error --output-on-failure -j"$jobs" "$@") 2>&1 | tee "$1/ctest.log" || return 1
  if grep -q "(Skipped)" "$1/ctest.log"; then
    echo "test.sh: tests were skipped in $1; with root none should be"; return 1
  fi
}

cmake -S . -B build "${ci[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=OFF
cmake --build build -j"$jobs"
# The sanitizer build comes before the process tests so that the storm test runs against it.
cmake -S . -B build-sanitize "${ci[@]}" -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
ctest_in build
ctest_in build-sanitize -L unit

cmake -S . -B build-release "${ci[@]}" -DCMAKE_BUILD_TYPE=Release -DNORVANE_SANITIZE=OFF
cmake --build build-release -j"$jobs"
ctest_in build-release -L unit
cmake -S . -B build-clang "${ci[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=OFF \
  -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-clang -j"$jobs"
ctest_in build-clang -L unit

tools/fuzz.sh --ci --seconds "${NORVANE_FUZZ_SECONDS:-60}"
# The Debian package: built with cpack, checked, unpacked and run.
tools/test-package.sh build
# The ARM targets: built one after another, each with every core; then their
# tests and packages side by side, since the process tests mostly wait on the
# protocol's timers.
arm_targets=(arm64 armhf armel)
for arch in "${arm_targets[@]}"; do
  cmake -S . -B "build-$arch" "${ci[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$arch.cmake
  cmake --build "build-$arch" -j"$jobs"
done
arm_checks() {  # arch
  ctest_in "build-$1" -L unit && ctest_in "build-$1" -L process && tools/test-package.sh "build-$1" "$1"
}
declare -A arm_pids
for arch in "${arm_targets[@]}"; do
  arm_checks "$arch" >"build-$arch/checks.log" 2>&1 &
  arm_pids[$arch]=$!
done
arm_failed=""
for arch in "${arm_targets[@]}"; do
  wait "${arm_pids[$arch]}" || arm_failed="$arm_failed $arch"
  echo "=== $arch: build-$arch/checks.log"
  cat "build-$arch/checks.log"
done
if [ -n "$arm_failed" ]; then
  echo "test.sh: the ARM checks failed for:$arm_failed"; exit 1
fi
# The Windows program, cross-built with mingw-w64, under Wine.
sh tools/test-windows.sh
