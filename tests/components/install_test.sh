#!/bin/sh
# Installs the build into a fresh prefix and builds the outside C++ program
# of the components against it twice, through pkg-config
# (quillon-components) and through find_package (Quillon::components); each
# must run from an empty directory of its own (it makes databases there) and
# report the components over the engine interface.
# Usage: install_test.sh <build dir> <outside source dir> <C++ compiler> <extra flags>
set -eu
build=$1
source=$2
cxx=$3
flags=${4:-}
. "$(dirname "$0")/../packaging/fresh_prefix.sh"
mkdir "$work/run_pc" "$work/run_cmake"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cxx" $flags -std=c++20 -Wall -Wextra -Werror -o "$work/outside_pc" "$source/outside.cpp" \
  $(pkg-config --cflags --libs quillon-components)
(cd "$work/run_pc" && LD_LIBRARY_PATH="$prefix/lib" "$work/outside_pc")

cmake -S "$source" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
(cd "$work/run_cmake" && "$work/cmake/outside")
