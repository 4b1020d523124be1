#!/usr/bin/env bash
# Measures norvane's performance; not part of the test command.
#
#   tools/bench.sh [--quick] [loadgen options...]
#
# Builds the benchmarks in build-bench/ (RelWithDebInfo, -DNORVANE_BENCH=ON),
# then prints:
#   1. micro-benchmarks of the routing work (Google Benchmark): full Level 1
#      decision, one received Level 1 routing message, a router hello with a
#      full RS-LIST, FindAdjacency over a full table, an Update tick with every
#      flag set, and one forwarded data packet without the sockets;
#   2. forwarding over two UDP bridge circuits on loopback: the rate without
#      loss and the latency, for norvane and for a minimal UDP relay measured
#      by the same generator in the same run, and their ratios;
#   3. the idle cost: norvane's CPU time over a minute with two circuits and
#      nothing but hellos and routing updates.
# --quick: one round, 20-second idle run (for trying changes; the figures
# in the README come from the full run). Other options go to norvane_loadgen
# (see bench/loadgen.cpp). Uses UDP ports 47600..47604 on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
loadgen_args=()
for a in "$@"; do
  if [ "$a" = "--quick" ]; then loadgen_args+=(--rounds 1 --idle-seconds 20)
  else loadgen_args+=("$a"); fi
done
tools/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_BENCH=ON -DNORVANE_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
echo "== norvane $(git describe --always --dirty 2>/dev/null || echo '?'), $(nproc) CPUs: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo
echo "== Micro-benchmarks"
build-bench/bench/norvane_micro --benchmark_min_time=0.5 2>/dev/null
echo
echo "== Forwarding and idle cost"
build-bench/bench/norvane_loadgen --norvane build-bench/norvane --relay build-bench/bench/norvane_udp_relay \
  ${loadgen_args[@]+"${loadgen_args[@]}"}
