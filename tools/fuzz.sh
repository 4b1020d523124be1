#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), refreshes the seed corpora, replays the
# regression corpus and fuzzes every target for a bounded time.
#
#   tools/fuzz.sh [--ci] [--seconds N] [--jobs N] [target ...]
#
# --seconds N   fuzzing time per target (default 60)
# --ci          replay, fuzz every target for the time given, then run the storm
#               and the soak against the sanitizer build of the program
#               (NORVANE_STORM_SECONDS, NORVANE_SOAK_SECONDS: default 60 and 120);
#               exits non-zero on any crash, leak, sanitizer report or audit failure
# --replay      only replay the regression corpus
# Targets: router config dns routing_message http_request (default: all).
# New crashing inputs are left in build-fuzz/findings/<target>/; copy the ones
# that matter into fuzz/corpus/<target>/ with the fix that they prove.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=60
replay_only=0
ci=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=1; shift ;;
    --seconds) seconds="$2"; shift 2 ;;
    --replay) replay_only=1; shift ;;
    -h|--help) sed -n 2,19p "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(router config dns routing_message http_request)

need=()
command -v clang++-14 >/dev/null || need+=(clang-14)
[ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ] \
  || ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
  || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${need[@]}"
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DNORVANE_FUZZ=ON -DNORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

# Seeds are written beside the regression inputs; they are deterministic.
"$build/fuzz/make_seeds" fuzz/corpus

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

status=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  corpus="fuzz/corpus/$t"
  echo "== $t: replaying $(ls "$corpus" | wc -l) inputs of $corpus"
  # Each input alone on a fresh router, so that a regression input shows its
  # fault without the inputs before it.
  if ! NORVANE_FUZZ_RESET_EACH=1 "$bin" -runs=0 "$corpus"/* >"$build/replay-$t.log" 2>&1; then
    echo "!! $t: replay failed"; tail -40 "$build/replay-$t.log"; status=1; continue
  fi
  [ "$replay_only" = 1 ] && continue
  work="$build/work/$t"; findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== $t: fuzzing for ${seconds}s"
  max_len=4096; [ "$t" = router ] && max_len=16384
  if ! "$bin" "$work" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
       -rss_limit_mb=4096 -artifact_prefix="$findings/" -print_final_stats=1 \
       >"$build/fuzz-$t.log" 2>&1; then
    echo "!! $t: fuzzing found a fault (input in $findings/)"; tail -60 "$build/fuzz-$t.log"; status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "$build/fuzz-$t.log" | tr '\n' ' '
    echo
  fi
done
[ $status = 0 ] && echo "fuzz: every target clean" || echo "fuzz: faults found"

if [ "$ci" = 1 ]; then
  # The program itself under the sanitizers, on a flooded bridge and in a soak.
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON >/dev/null
  cmake --build build-sanitize -j"$(nproc)" --target norvane
  python3 tests/process/test_storm_bridge.py --norvane build-sanitize/norvane || { echo "storm: failed"; status=1; }
  python3 tests/soak/soak_bridge.py --norvane build-sanitize/norvane || { echo "soak: failed"; status=1; }
fi
exit $status
