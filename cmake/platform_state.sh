#!/bin/sh
# The platform layer's state lives once in a process: in its own shared
# library (libquillon_platform), which the engine, the components, the GUI
# programs and the design-time package all link. A copy of a platform unit
# linked into another binary would bring a second last error, clock,
# directory index or file API, which the other binaries never see.
#
#   platform_state.sh check NM OBJECTS -- BINARY...
#     OBJECTS (and each BINARY argument) is a ;-separated list of the platform's object files. Their
#     state is every variable they define (of namespace or class scope,
#     function-local statics and their guards, file-local ones included;
#     constants, the standard library's and the type information and
#     virtual tables every user of a class carries aside). Fails, naming symbol and binaries,
#     when one of those symbols is defined in more than one BINARY (full
#     symbol tables: file-local copies count too), or when the objects
#     hold no state at all (a wrong list).
set -eu

state() {
  nm=$1
  shift
  "$nm" -P --defined-only "$@" 2>/dev/null |
    awk 'NF >= 2 && $2 ~ /^[BbDdSs]$/ && $1 ~ /^_Z/ && $1 !~ /^_Z(T[ISVT]|St|NSt|NKSt|N9__gnu_cxx)/ { print $1 }' |
    LC_ALL=C sort -u
}

check() {
  nm=$1
  objects=$2
  shift 2
  [ "${1:-}" = "--" ] && shift
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # shellcheck disable=SC2046
  state "$nm" $(echo "$objects" | tr ';' ' ') >"$work/state"
  if [ ! -s "$work/state" ]; then
    echo "no platform state found in the objects given"
    return 1
  fi
  : >"$work/holders"
  # shellcheck disable=SC2046
  for binary in $(printf '%s\n' "$@" | tr ';' '\n'); do
    state "$nm" "$binary" | LC_ALL=C comm -12 "$work/state" - |
      awk -v b="$(basename "$binary")" '{ print $1 "\t" b }' >>"$work/holders"
  done
  LC_ALL=C sort "$work/holders" |
    awk -F '\t' '$1 == last { list = list ", " $2; n++; next }
                 { if (n > 1) print last "\t" list; last = $1; list = $2; n = 1 }
                 END { if (n > 1) print last "\t" list }' >"$work/twice"
  if [ -s "$work/twice" ]; then
    cut -f1 "$work/twice" | c++filt | paste -d '\t' - "$work/twice" |
      awk -F '\t' '{ print "platform state in more than one binary: " $1 " (" $3 ")" }'
    return 1
  fi
  echo "platform state: $(wc -l <"$work/state") symbols, each in one binary at most"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  check) check "$@" ;;
  *) echo "usage: platform_state.sh check NM OBJECTS -- BINARY..." >&2; exit 2 ;;
esac
