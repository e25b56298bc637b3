#!/bin/sh
# The examples of the README and the docs, exactly as they are written:
# installs the build into a fresh prefix, then compiles each example block
# against it (C as C11 through pkg-config quillon, C++ as C++20 through
# pkg-config quillon-components, with an rpath to the prefix's libraries),
# runs it in an empty directory of its own and compares what it prints with
# the output block that follows it.
#
# An example is the first fenced block after a line that begins with
# "<!-- The C example" or "<!-- The C++ example"; its output is the first
# fenced block after the next line that begins with "<!-- Its output".
#
# Usage: readme_examples_test.sh <build dir> <C compiler> <C++ compiler> <extra flags> <file>...
set -eu
build=$1
cc=$2
cxx=$3
flags=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"

count=0
for file in "$@"; do
  name=$(basename "$file" .md)
  # Writes <name>-<n>.c or .cpp and <name>-<n>.out for each example.
  awk -v dir="$work" -v name="$name" '
    index($0, "<!-- The C example") == 1 { n++; target = dir "/" name "-" n ".c"; next }
    index($0, "<!-- The C++ example") == 1 { n++; target = dir "/" name "-" n ".cpp"; next }
    index($0, "<!-- Its output") == 1 && n > 0 { target = dir "/" name "-" n ".out"; next }
    target != "" && !inside && /^```/ { inside = 1; next }
    inside && /^```/ { inside = 0; target = ""; next }
    inside { print > target }
  ' "$file"
  for source in "$work/$name"-*.c "$work/$name"-*.cpp; do
    [ -e "$source" ] || continue
    base=${source%.*}
    if [ ! -s "$base.out" ]; then
      echo "$file: the example $(basename "$source") has no output block" >&2
      exit 1
    fi
    case "$source" in
      *.c)
        # shellcheck disable=SC2046,SC2086
        "$cc" $flags -std=c11 -Wall -Wextra -Werror -o "$base" "$source" \
          $(pkg-config --cflags --libs quillon) -Wl,-rpath,"$prefix/lib" ;;
      *.cpp)
        # shellcheck disable=SC2046,SC2086
        "$cxx" $flags -std=c++20 -Wall -Wextra -Werror -o "$base" "$source" \
          $(pkg-config --cflags --libs quillon-components) -Wl,-rpath,"$prefix/lib" ;;
    esac
    mkdir "$base.run"
    (cd "$base.run" && "$base") >"$base.actual"
    if ! diff -u "$base.out" "$base.actual"; then
      echo "$file: the example $(basename "$source") printed something else than the text says" >&2
      exit 1
    fi
    echo "$file: $(basename "$source") prints what the text shows"
    count=$((count + 1))
  done
done
if [ "$count" -eq 0 ]; then
  echo "no examples found in: $*" >&2
  exit 1
fi
