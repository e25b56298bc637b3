#!/bin/sh
# The functions of the engine interface, as <quillon.h> declares them.
#
#   capi_symbols.sh list CC HEADER
#     Prints the names of the functions HEADER declares, one a line, sorted:
#     the header is run through the C preprocessor (comments and macros
#     gone), what stands in braces (record layouts, the bodies of inline
#     functions) is dropped, the rest is cut into declarations at every ';'
#     and '}', and each declaration that is neither a typedef, a static
#     assertion nor static (inline, not exported) and reads "type name(...)"
#     gives its name.
#
#   capi_symbols.sh map CC HEADER OUT
#     Writes OUT, a linker version script that exports those functions and
#     nothing else.
#
#   capi_symbols.sh check CC HEADER NM LIBRARY
#     Compares the dynamic symbols LIBRARY defines (nm -D --defined-only)
#     with those functions; fails, naming each difference, unless they are
#     the same.
set -eu

list() {
  "$1" -E -P -x c "$2" |
    grep -v '^[[:space:]]*#' |
    tr '\n' ' ' |
    awk 'BEGIN { RS = "\001" } {
      out = ""; depth = 0
      for (i = 1; i <= length($0); i++) {
        c = substr($0, i, 1)
        if (c == "{") depth++
        else if (c == "}") { depth--; if (depth == 0) out = out ";" }
        else if (depth == 0) out = out c
      }
      print out
    }' |
    tr ';' '\n' |
    grep -vE '^[[:space:]]*(typedef|_Static_assert|static_assert|static)[[:space:](]' |
    sed -nE 's/^[[:space:]]*[A-Za-z_][A-Za-z0-9_[:space:]*]*[[:space:]*]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(.*/\1/p' |
    LC_ALL=C sort -u
}

case "${1:-}" in
  list)
    list "$2" "$3"
    ;;
  map)
    names=$(list "$2" "$3")
    if [ -z "$names" ]; then
      echo "capi_symbols.sh: $3 declares no function" >&2
      exit 1
    fi
    {
      echo "{"
      echo "  global:"
      echo "$names" | sed 's/.*/    &;/'
      echo "  local: *;"
      echo "};"
    } > "$4.tmp"
    mv "$4.tmp" "$4"
    ;;
  check)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    list "$2" "$3" > "$work/declared"
    "$4" -D --defined-only "$5" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | LC_ALL=C sort -u > "$work/exported"
    fail=0
    if [ ! -s "$work/declared" ]; then
      echo "no function found in $3"
      fail=1
    fi
    for name in $(LC_ALL=C comm -13 "$work/declared" "$work/exported"); do
      echo "exported but not declared in quillon.h: $name"
      fail=1
    done
    for name in $(LC_ALL=C comm -23 "$work/declared" "$work/exported"); do
      echo "declared in quillon.h but not exported: $name"
      fail=1
    done
    echo "$(wc -l < "$work/declared") functions declared, $(wc -l < "$work/exported") symbols exported"
    exit $fail
    ;;
  *)
    echo "usage: capi_symbols.sh list CC HEADER | map CC HEADER OUT | check CC HEADER NM LIBRARY" >&2
    exit 2
    ;;
esac
