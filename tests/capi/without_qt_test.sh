#!/bin/sh
# Configures the project as docs/c-interface.md's recipe for the library alone does,
# with Qt hidden from CMake: the configuration must succeed, offer the
# library's target and no target that uses Qt.
# Usage: without_qt_test.sh <source dir>
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLN_BUILD_GUI=OFF \
  -DQLN_BUILD_TESTS=OFF -DQLN_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  exit 1
}
targets=$(ninja -C "$work/build" -t targets all)
echo "$targets" | grep -q '^libquillon40160.so' || { echo "no library target" >&2; exit 1; }
if echo "$targets" | grep -Eq 'qln_gui|qln_design|qln_explorer|compoundexplorer|autogen'; then
  echo "targets that use Qt were configured:" >&2
  echo "$targets" | grep -E 'qln_gui|qln_design|qln_explorer|compoundexplorer|autogen' >&2
  exit 1
fi
