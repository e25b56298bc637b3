#!/bin/sh
# Installs the build into a fresh prefix, which must hold exactly the public
# headers named, and builds the outside program against it twice: through
# pkg-config and through find_package. Each program must run and answer the
# interface version.
# Usage: install_test.sh <build dir> <outside source dir> <C compiler> <extra flags>
#        <public headers, relative to include/, ;-separated>
set -eu
build=$1
source=$2
cc=$3
flags=${4:-}
headers=${5:-}
. "$(dirname "$0")/../packaging/fresh_prefix.sh"

# Public headers only.
echo "$headers" | tr ';' '\n' | sed '/^$/d' | LC_ALL=C sort > "$work/expected"
(cd "$prefix/include" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) > "$work/installed"
if ! cmp -s "$work/expected" "$work/installed"; then
  echo "installed headers differ from the public ones (< public, > installed):"
  diff "$work/expected" "$work/installed" || true
  exit 1
fi

# pkg-config
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" $flags -std=c11 -Wall -Werror -o "$work/outside_pc" "$source/outside.c" \
  $(pkg-config --cflags --libs quillon)
LD_LIBRARY_PATH="$prefix/lib" "$work/outside_pc"

# find_package
cmake -S "$source" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake/outside"
