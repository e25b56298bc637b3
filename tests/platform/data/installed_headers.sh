#!/bin/sh
# Installs the build into a fresh prefix and compiles every header of the
# data-access framework on its own against the installed include directory
# only: applications subclass datasets through these headers, so each must
# be installed and must need nothing that is not.
# Usage: installed_headers.sh <build dir> <source dir> <C++ compiler>
set -eu
build=$1
source=$2
cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
include=$work/prefix/include/quillon
count=0
for header in "$source"/platform/data/*.h; do
  name=platform/data/$(basename "$header")
  if [ ! -f "$include/$name" ]; then
    echo "not installed: $name"
    exit 1
  fi
  printf '#include "%s"\n' "$name" > "$work/probe.cpp"
  "$cxx" -std=c++20 -fsyntax-only -I"$include" "$work/probe.cpp"
  count=$((count + 1))
done
echo "$count headers compile from the installed tree"
