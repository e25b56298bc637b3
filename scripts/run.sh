#!/usr/bin/env bash
# Builds and starts the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Quillon has no program to run yet: the engine library and its tests are"
echo "all there is so far. Run scripts/test.sh to build and test them."
