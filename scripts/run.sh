#!/usr/bin/env bash
# Builds the compound-file explorer (Release, no sanitizers, into build/run)
# and starts it. The arguments name the container file to open; they are
# joined with blanks, so a path with blanks needs no quotes.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLN_SANITIZE=OFF \
      -DQLN_BUILD_TESTS=OFF -DQLN_BUILD_BENCH=OFF
cmake --build "$build" --target compoundexplorer

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "The compound-file explorer is built ($build/compoundexplorer), but it is a window"
  echo "program and this session has no display: neither DISPLAY nor WAYLAND_DISPLAY is set."
  echo "Start scripts/run.sh from a desktop session (or over ssh -X) to see it."
  exit 1
fi
exec "$build/compoundexplorer" "$@"
