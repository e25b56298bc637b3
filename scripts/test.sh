#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (a compiler warning fails the build), and runs
# all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Debug information at level 1: line tables and function names, all that the
# sanitizers' reports and a backtrace need, for about a fifth less compile
# time than -g and objects a third the size (the links read far less).
# Short test suites run sixteen at a time in one process
# (QLN_SUITE_GROUP, cmake/QuillonSuiteTests.cmake): each start of a sanitized
# test program costs about a tenth of a second of CPU, over some four
# hundred short suites.
build=build/test
# Here clang is installed: the unused-result check may not skip.
export QLN_REQUIRE_CLANG=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQLN_SANITIZE=ON -DQLN_WERROR=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1" -DQLN_SUITE_GROUP=16
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
