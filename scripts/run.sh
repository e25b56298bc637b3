#!/usr/bin/env bash
# Builds the programs (Release, no sanitizers, into build/run) and starts one.
#
#   scripts/run.sh [table file | single-file database]   the database viewer
#   scripts/run.sh explorer [container file]             the compound-file explorer
#
# The arguments after the program's choice are joined with blanks, so a path
# with blanks needs no quotes; a relative path is the caller's current
# directory's. Without a path the viewer opens the sample database
# build/run/sample (a small shop: customers, products and orders that link
# to them), which makesample writes the first time.
#
# Installs only what building and running needs (scripts/install-deps.sh
# --run); configures build/run the first time only (ninja configures again
# by itself when a CMakeLists.txt changes) and builds only the program
# started.
set -euo pipefail

program=viewer
if [ "${1:-}" = explorer ]; then
  program=explorer
  shift
fi
# The path, taken against the caller's directory before the script moves to
# the project's root.
path=""
if [ $# -gt 0 ]; then
  path="$*"
  case "$path" in
    /*) ;;
    *) path="$PWD/$path" ;;
  esac
fi

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh --run
build="$root/build/run"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLN_SANITIZE=OFF \
        -DQLN_BUILD_TESTS=OFF -DQLN_BUILD_BENCH=OFF
fi
if [ "$program" = explorer ]; then
  cmake --build "$build" --target compoundexplorer
  exe="$build/compoundexplorer"
else
  cmake --build "$build" --target QuillonViewer makesample
  exe="$build/QuillonViewer"
  if [ -z "$path" ]; then
    sample="$build/sample"
    if [ ! -e "$sample/Orders.dat" ]; then
      # Made aside and moved in place whole: a failed run leaves no half
      # database behind.
      rm -rf "$sample.new"
      "$build/makesample" "$sample.new"
      rm -rf "$sample"
      mv "$sample.new" "$sample"
    fi
    path="$sample/Orders.dat"
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "The program is built ($exe), but it is a window program and this"
  echo "session has no display: neither DISPLAY nor WAYLAND_DISPLAY is set."
  echo "Start scripts/run.sh from a desktop session (or over ssh -X) to see it."
  exit 1
fi
if [ -z "$path" ]; then
  exec "$exe"
fi
exec "$exe" "$path"
