#!/usr/bin/env bash
# Measures norvane's performance; not part of the test command.
#
#   tools/bench.sh [--quick] [loadgen options...]
#
# Builds the benchmarks in build-bench/ (RelWithDebInfo, -DNORVANE_BENCH=ON),
# then prints:
#   1. micro-benchmarks of the routing work (Google Benchmark): full Level 1
#      decision, one received Level 1 routing message (32 entries, and 740
#      unreachable ones), a router hello with a
#      full RS-LIST, FindAdjacency over a full table, an Update tick with every
#      flag set, and one forwarded data packet without the sockets;
#   2. forwarding over two UDP bridge circuits on loopback: the rate without
#      loss, latency and CPU per packet, steadily and in bursts of 16 frames
#      every 160 and 320 us, for norvane, for a minimal UDP relay and for a
#      relay that sends with UDP_SEGMENT, measured by the same generator in the
#      same run (7 rounds, rotating which program goes first), and norvane's
#      ratios to the minimal relay with their spread; then the mixed load: a
#      probe of 500 packets/s between two circuits alone and beside a stream
#      of 20,000/s on a third;
#   3. the idle cost: norvane's CPU time over a minute with two circuits and
#      nothing but hellos and routing updates;
#   4. the same forwarding figures over Ethernet: two veth pairs between a
#      generator namespace and a router namespace (created here and removed
#      afterwards; needs root), against a relay that takes each frame as it
#      arrives (blocking AF_PACKET read) and sends it on at once.
# --quick: one round, 20-second idle run (for trying changes; the figures
# in the README come from the full run). --no-ethernet skips item 4.
# --status: items 2 and 3 with the status page on (port 47610) and fetched
# once a second, to compare with a run without it. Other
# options go to norvane_loadgen (see bench/loadgen.cpp). Uses TCP port 47610 with --status, UDP ports
# 47600..47608 on 127.0.0.1 and the namespaces norvane-bench-g/-r.
set -euo pipefail
cd "$(dirname "$0")/.."
loadgen_args=()
ethernet=1
for a in "$@"; do
  if [ "$a" = "--quick" ]; then loadgen_args+=(--rounds 1 --idle-seconds 20)
  elif [ "$a" = "--no-ethernet" ]; then ethernet=0
  elif [ "$a" = "--status" ]; then loadgen_args+=(--status-port 47610)
  else loadgen_args+=("$a"); fi
done
tools/setup.sh --test  # libbenchmark-dev
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_BENCH=ON -DNORVANE_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
echo "== norvane $(git describe --always --dirty 2>/dev/null || echo '?'), $(nproc) CPUs: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo
echo "== Micro-benchmarks"
build-bench/bench/norvane_micro --benchmark_min_time=0.5 2>/dev/null
echo
echo "== Forwarding and idle cost"
build-bench/bench/norvane_loadgen --norvane build-bench/norvane --relay build-bench/bench/norvane_udp_relay \
  --gso-relay build-bench/bench/norvane_udp_gso_relay ${loadgen_args[@]+"${loadgen_args[@]}"}

[ "$ethernet" = 1 ] || exit 0
echo
echo "== Forwarding over Ethernet"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "skipped: needs root and iproute2 for the namespaces"
  exit 0
fi
gns=norvane-bench-g rns=norvane-bench-r
cleanup() { ip netns del "$gns" 2>/dev/null || true; ip netns del "$rns" 2>/dev/null || true; }
trap cleanup EXIT
cleanup
for ns in "$gns" "$rns"; do
  ip netns add "$ns"
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" link set lo up
done
for x in a b; do
  ip link add "nvb-g$x" type veth peer name "nvb-r$x"
  ip link set "nvb-g$x" netns "$gns"
  ip link set "nvb-r$x" netns "$rns"
  ip -n "$gns" link set "nvb-g$x" up promisc on
  ip -n "$rns" link set "nvb-r$x" up
done
ip netns exec "$gns" build-bench/bench/norvane_loadgen --norvane build-bench/norvane \
  --relay build-bench/bench/norvane_packet_relay --ethernet nvb-ga nvb-gb "$rns" nvb-ra nvb-rb \
  ${loadgen_args[@]+"${loadgen_args[@]}"}
