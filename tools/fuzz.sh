#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), refreshes the seed corpora, replays the
# regression corpus, checks that inputs do not depend on the ones before them,
# fuzzes every target for a bounded time and prints each target's rate and the
# line and branch coverage its corpus reaches (a coverage build replaying it).
#
#   tools/fuzz.sh [--ci] [--seconds N] [target ...]
#
# --seconds N   fuzzing time per target (default 60; a long run: --seconds 3600)
# --ci          replay, fuzz every target for the time given, then run the soak
#               against the sanitizer build of the program
#               (NORVANE_SOAK_SECONDS: default 120);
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
    -h|--help) sed -n 2,22p "$0"; exit 0 ;;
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

# The coverage build: no sanitizers, source-based coverage, for the report.
cov_build=build-fuzz-cov
cmake -S . -B "$cov_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DNORVANE_FUZZ=ON -DNORVANE_FUZZ_COVERAGE=ON -DNORVANE_TESTS=OFF >/dev/null
cmake --build "$cov_build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

status=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  corpus="fuzz/corpus/$t"
  echo "== $t: replaying $(ls "$corpus" | wc -l) inputs of $corpus"
  if ! "$bin" -runs=0 "$corpus"/* >"$build/replay-$t.log" 2>&1; then
    echo "!! $t: replay failed"; tail -40 "$build/replay-$t.log"; status=1; continue
  fi
  [ "$replay_only" = 1 ] && continue
  work="$build/work/$t"; findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== $t: fuzzing for ${seconds}s"
  dict=(); [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  if ! "$bin" "$work" "$corpus" "${dict[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
       -rss_limit_mb=4096 -artifact_prefix="$findings/" -print_final_stats=1 \
       >"$build/fuzz-$t.log" 2>&1; then
    echo "!! $t: fuzzing found a fault (input in $findings/)"; tail -60 "$build/fuzz-$t.log"; status=1
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$t.log")
    elapsed=$(sed -n 's/^stat::.*//;s/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$build/fuzz-$t.log")
    [ -n "$elapsed" ] && [ "$elapsed" -gt 0 ] || elapsed=$seconds
    echo "$t: $runs inputs in ${elapsed}s, $((runs / elapsed)) inputs/s;" \
      "$(grep -E '^#[0-9]+.*DONE' "$build/fuzz-$t.log" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+')"
  fi
  # Every input starts from the same state: the log of these inputs run in one
  # process equals their logs run one by one (without the leak search, which
  # runs some inputs twice): the regression corpus and up to 100 inputs the
  # fuzzer kept.
  if [ "$t" = router ] || [ "$t" = config ]; then
    inputs=("$corpus"/*)
    [ -d "$build/work/$t" ] && mapfile -t -O ${#inputs[@]} inputs < <(ls -d "$build/work/$t"/* 2>/dev/null | head -100)
    rm -f "$build/alone-$t.log"
    NORVANE_FUZZ_LOG="$build/together-$t.log" "$bin" -detect_leaks=0 -runs=0 "${inputs[@]}" >/dev/null 2>&1
    for f in "${inputs[@]}"; do
      NORVANE_FUZZ_LOG="$build/one-$t.log" "$bin" -detect_leaks=0 -runs=0 "$f" >/dev/null 2>&1
      cat "$build/one-$t.log" >>"$build/alone-$t.log"
    done
    if cmp -s "$build/together-$t.log" "$build/alone-$t.log"; then
      echo "$t: ${#inputs[@]} inputs behave alike alone and after one another"
    else
      echo "!! $t: an input behaves differently after other inputs"
      diff "$build/together-$t.log" "$build/alone-$t.log" | head -20; status=1
    fi
  fi
done

# What the corpora reach: each target's corpus (seeds, regression inputs and
# what this run found) replayed by the coverage build, lines and branches of
# the router's own sources.
echo "== coverage of the router's sources (src/) by each target's corpus"
for t in "${targets[@]}"; do
  dirs=("fuzz/corpus/$t"); [ -d "$build/work/$t" ] && dirs+=("$build/work/$t")
  rm -f "$cov_build/$t".profraw
  LLVM_PROFILE_FILE="$cov_build/$t.profraw" "$cov_build/fuzz/fuzz_$t" -runs=0 "${dirs[@]}" >/dev/null 2>&1 || true
  llvm-profdata-14 merge -sparse "$cov_build/$t.profraw" -o "$cov_build/$t.profdata"
  llvm-cov-14 report "$cov_build/fuzz/fuzz_$t" -instr-profile="$cov_build/$t.profdata" \
    -ignore-filename-regex='/(tests|fuzz)/' >"$cov_build/report-$t.txt"
  awk -v t="$t" '/^TOTAL/ { printf "%s: lines %d of %d (%s), branches %d of %d (%s)\n", t, $8-$9, $8, $10, $11-$12, $11, $13 }' \
    "$cov_build/report-$t.txt"
done
echo "(per file: $cov_build/report-<target>.txt)"
[ $status = 0 ] && echo "fuzz: every target clean" || echo "fuzz: faults found"

if [ "$ci" = 1 ]; then
  # The program itself under the sanitizers in a soak. (The storm,
  # tests/process/test_storm.py, is a process test: CTest runs it against the
  # sanitizer build.)
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON >/dev/null
  cmake --build build-sanitize -j"$(nproc)" --target norvane
  # On a loopback of its own (own_network.sh), like the process tests.
  sh tests/process/own_network.sh python3 tests/soak/soak_bridge.py --norvane build-sanitize/norvane ||
    { echo "soak: failed"; status=1; }
fi
exit $status
