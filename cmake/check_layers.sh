#!/usr/bin/env bash
# The layer checks that ctest runs (see cmake/QuillonLayerChecks.cmake).
#
#   check_layers.sh includes DIR...
#     Fails when a source or header below any DIR (or a file given) includes
#     a path that starts with "../": a unit reaches another layer's headers
#     only through its layer's include root ("foundation/X.h"). Directories
#     named "planted" (the checks' own planted faults) are not searched.
#
#   check_layers.sh links NM LAYER...
#     LAYER is NAME=SEEN=FILES: the layer's name, the layers it may use
#     (comma-separated) and its object files or archives (colon-separated).
#     Fails when a layer's object files leave a symbol undefined that
#     another layer it may not use defines: a call, a variable or a class of
#     a layer above (or beside) it, which a declaration of its own would let
#     through the include roots.
set -euo pipefail

fail=0
case "${1:-}" in
  includes)
    shift
    while IFS= read -r hit; do
      echo "relative include: $hit"
      fail=1
    done < <(grep -rnHE --exclude-dir=planted --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' "$@" || true)
    ;;
  links)
    nm=$2
    shift 2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    names=()
    for spec in "$@"; do
      name=${spec%%=*}
      rest=${spec#*=}
      seen=${rest%%=*}
      files=${rest#*=}
      names+=("$name")
      echo "$seen" | tr ',' '\n' | sed '/^$/d' > "$work/seen.$name"
      IFS=: read -r -a list <<< "$files"
      # Strong global definitions only: weak ones (inline functions, template
      # instances) are emitted by every object that uses them.
      "$nm" -P --defined-only "${list[@]}" 2>/dev/null |
        awk 'NF >= 2 && $2 ~ /^[TDBRGS]$/ { print $1 }' | sort -u > "$work/def.$name"
      "$nm" -P --undefined-only "${list[@]}" 2>/dev/null |
        awk 'NF >= 2 && $2 == "U" { print $1 }' | sort -u > "$work/undef.$name"
    done
    for user in "${names[@]}"; do
      for owner in "${names[@]}"; do
        [ "$user" = "$owner" ] && continue
        grep -qxF "$owner" "$work/seen.$user" && continue
        comm -12 "$work/undef.$user" "$work/def.$owner" > "$work/hits"
        if [ -s "$work/hits" ]; then
          fail=1
          while IFS= read -r symbol; do
            echo "layer $user uses layer $owner: $(echo "$symbol" | c++filt)"
          done < "$work/hits"
        fi
      done
    done
    ;;
  *)
    echo "usage: check_layers.sh includes DIR... | links NM NAME=SEEN=FILES..." >&2
    exit 2
    ;;
esac
exit $fail
