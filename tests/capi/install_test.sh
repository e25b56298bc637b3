#!/bin/sh
# Installs the build into a fresh prefix, which must hold exactly the public
# headers named, and builds the outside program against it twice: through
# pkg-config and through find_package. Each program must run and answer the
# interface version. Then the C example of the README, exactly as the
# README shows it, is compiled as C11 against the installed tree (through
# pkg-config, with the rpath the README recommends), run in an empty
# directory, and what it prints compared with the output the README shows.
# Usage: install_test.sh <build dir> <outside source dir> <C compiler> <extra flags>
#        <public headers, relative to include/, ;-separated> <README>
set -eu
build=$1
source=$2
cc=$3
flags=${4:-}
headers=${5:-}
readme=$6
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

# The README's example: the first fenced block after each marker line.
block() {
  awk -v marker="$1" '
    index($0, marker) == 1 { armed = 1; next }
    armed && !inside && /^```/ { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }
  ' "$readme"
}
block '<!-- The C example' >"$work/example.c"
block '<!-- Its output' >"$work/expected.txt"
if [ ! -s "$work/example.c" ] || [ ! -s "$work/expected.txt" ]; then
  echo "README: the C example or its output was not found" >&2
  exit 1
fi
# shellcheck disable=SC2046,SC2086
"$cc" $flags -std=c11 -Wall -Wextra -Werror -o "$work/example" "$work/example.c" \
  $(pkg-config --cflags --libs quillon) -Wl,-rpath,"$prefix/lib"
mkdir "$work/run"
(cd "$work/run" && "$work/example") >"$work/actual.txt"
if ! diff -u "$work/expected.txt" "$work/actual.txt"; then
  echo "README: the example printed something else than the README says" >&2
  exit 1
fi
echo "README example: as shown"
