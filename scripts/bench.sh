#!/usr/bin/env bash
# Builds the benchmarks optimised (no sanitizers) and runs them all, or the
# ones whose program names are given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLN_BUILD_TESTS=OFF
cmake --build "$build"
if [ $# -gt 0 ]; then programs=("$@"); else
  programs=(); for f in bench/*_bench.cpp; do programs+=("$(basename "$f" .cpp)"); done
fi
for p in "${programs[@]}"; do "$build/bench/$p"; done
