#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer (into build/fuzz) and runs
# each for a set time:
#
#   scripts/fuzz.sh [seconds] [target...]
#
# seconds: per target, 60 by default. Targets: the names of
# tests/fuzz/*_fuzz.cpp without "_fuzz", and "differential" (all by
# default): the differential test of SQL against SQLite
# (tests/engine/sql/statements/QlnEngDifferential_test.cpp) run longer than
# in ctest, about four rounds a second, from a new seed each time (printed;
# QLN_DIFF_SEED and QLN_DIFF_ROUNDS choose them, QLN_DIFF_CLASSES switches
# statement classes on and off). Environment:
#   FUZZ_JOBS=n        targets run at once (nice'd), 1 by default
#   FUZZ_KEEP_GOING=1  go on after a finding (libFuzzer's fork mode) and
#                      collect every crasher, instead of stopping at the first
# Each target starts from its seeds (tests/fuzz/corpus/<target>/) and grows a
# working corpus in build/fuzz/corpus/<target>/; findings are written to
# build/fuzz/findings/<target>/ and each run's output to
# build/fuzz/<target>.log. A crasher worth keeping goes into the checked-in
# corpus, where ctest replays it with the normal build. The exit status is 1
# when a target had a finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
if [ $# -gt 0 ]; then targets=("$@"); else
  targets=(); for f in tests/fuzz/*_fuzz.cpp; do n=$(basename "$f" .cpp); targets+=("${n%_fuzz}"); done
  targets+=(differential)
fi
differential=0
fuzz_targets=()
for t in "${targets[@]}"; do
  if [ "$t" = differential ]; then differential=1; else fuzz_targets+=("$t"); fi
done
targets=("${fuzz_targets[@]}")
jobs=${FUZZ_JOBS:-1}

scripts/install-deps.sh --fuzz
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-19 \
      -DCMAKE_CXX_COMPILER=clang++-19 -DQLN_SANITIZE=ON -DQLN_FUZZ=ON -DQLN_BUILD_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
build_targets=(); for t in "${targets[@]}"; do build_targets+=("qln_fuzz_$t"); done
[ "$differential" = 1 ] && build_targets+=(engine_sql_statements_tests)
cmake --build "$build" --target "${build_targets[@]}"

# The scratch files of the targets go to memory when the machine has it.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1}

run() {
  local t=$1
  local corpus=$build/corpus/$t findings=$build/findings/$t
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  # An array of 2^31 - 1 bytes is allowed, and a string array's pointers
  # take twice its size: the malloc limit lies above that.
  local options=(-max_total_time="$seconds" -artifact_prefix="$findings/" -timeout=30
                 -rss_limit_mb=4096 -malloc_limit_mb=4200 -print_final_stats=1)
  [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && options+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  nice "$build/tests/fuzz/qln_fuzz_$t" "${options[@]}" "$corpus" "tests/fuzz/corpus/$t" > "$build/$t.log" 2>&1
}

status=0
running=0
if [ "$differential" = 1 ]; then
  seed=${QLN_DIFF_SEED:-$(date +%s)}
  rounds=${QLN_DIFF_ROUNDS:-$((seconds * 4))}
  echo "differential: seed $seed, $rounds rounds"
  if ! QLN_DIFF_SEED=$seed QLN_DIFF_ROUNDS=$rounds nice "$build/tests/engine_sql_statements_tests" \
         --gtest_filter='Both/Differential.*' > "$build/differential.log" 2>&1; then
    status=1
    echo "differential: the engine and SQLite disagree, see $build/differential.log (seed $seed)"
  fi
fi
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  echo "fuzzing $t for $seconds s"
  run "$t" &
  running=$((running + 1))
done
wait || true

printf '\n%-10s %10s %8s %8s %10s  %s\n' target execs cov ft corpus findings
for t in "${targets[@]}"; do
  log=$build/$t.log
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<< "$last")
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<< "$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<< "$last")
  corp=$(sed -nE 's/.*corp: ([0-9]+).*/\1/p' <<< "$last")
  found=$(find "$build/findings/$t" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  printf '%-10s %10s %8s %8s %10s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
# What the findings are: each crasher replayed once, its finding counted.
for t in "${targets[@]}"; do
  for f in "$build/findings/$t"/crash-*; do
    [ -e "$f" ] || continue
    timeout 120 "$build/tests/fuzz/qln_fuzz_$t" "$f" 2>&1 |
      grep -m1 -E "FUZZ FINDING|ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error" |
      sed -E "s|^.*FUZZ FINDING at [^ ]*: |$t: |; s|^.*(ERROR: .*)|$t: \1|; s|^.*(runtime error.*)|$t: \1|" || true
  done
done | sort | uniq -c
exit $status
