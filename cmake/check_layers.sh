#!/usr/bin/env bash
# The layer checks that ctest runs (see cmake/QuillonLayerChecks.cmake).
#
#   check_layers.sh includes [--closed DIR]... PATH...
#     Fails when a source or header below any PATH (a directory or a file)
#     has an include that could leave its layer's include roots:
#     - a path with a ".." segment, in quotes or angle brackets ("relative
#       include");
#     - an absolute path ("absolute include");
#     - in a file directly inside a DIR given with --closed (a layer whose
#       folder holds layers it may not see, as platform holds platform/gui),
#       a quoted path into a subfolder that exists beside the file
#       (platform/X.cpp including "gui/Y.h"): the compiler finds it there,
#       past the include roots ("include through a subfolder").
#     A unit reaches other headers only through the include roots
#     ("foundation/X.h") or beside itself ("X.h"). Build trees (folders with
#     a CMakeCache.txt), .git and folders named "planted" (the checks' own
#     planted faults) are not searched; a planted file given by name is.
#
#   check_layers.sh links NM LAYER...
#     LAYER is NAME=SEEN=FILES: the layer's name, the layers it may use
#     (comma-separated; "*" for a layer that is only looked up, never
#     checked) and its object files or archives (colon-separated). Fails
#     when a layer's object files leave a symbol undefined that neither the
#     layer itself nor a layer it may use defines, while a layer it may not
#     use does: a call, a variable or a class of a layer above (or beside)
#     it, which a declaration of its own would let through the include
#     roots. Weak definitions count too (an inline function, a template
#     instance of a layer above).
set -euo pipefail

fail=0
case "${1:-}" in
  includes)
    shift
    closed=()
    while [ "${1:-}" = "--closed" ]; do
      closed+=("$(cd "$2" && pwd -P)")
      shift 2
    done
    files=()
    for path in "$@"; do
      if [ -d "$path" ]; then
        while IFS= read -r -d '' f; do files+=("$f"); done < <(
          find "$path" \( -type d \( -name .git -o -name planted -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \) -o \
               -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.inc' \) \
               -print0 | sort -z)
      else
        files+=("$path")
      fi
    done
    [ ${#files[@]} -gt 0 ] || exit 0
    include='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
    while IFS= read -r hit; do
      echo "relative include: $hit"
      fail=1
    done < <(grep -nHE "${include}[<\"]([^\">]*/)?\.\.([/\">])" "${files[@]}" || true)
    while IFS= read -r hit; do
      echo "absolute include: $hit"
      fail=1
    done < <(grep -nHE "${include}[<\"]/" "${files[@]}" || true)
    # Files directly inside a closed folder, and their quoted includes of
    # a path with a folder.
    inside=()
    if [ ${#closed[@]} -gt 0 ]; then
      declare -A real=()
      for f in "${files[@]}"; do
        folder=$(dirname "$f")
        [ -n "${real[$folder]+x}" ] || real[$folder]=$(cd "$folder" && pwd -P)
        for dir in "${closed[@]}"; do
          [ "${real[$folder]}" = "$dir" ] && inside+=("$f")
        done
      done
    fi
    if [ ${#inside[@]} -gt 0 ]; then
      while IFS= read -r hit; do
        file=${hit%%:*}
        path=${hit#*\"}
        path=${path%%\"*}
        if [ -f "$(dirname "$file")/$path" ]; then
          echo "include through a subfolder: $hit"
          fail=1
        fi
      done < <(grep -nHE "${include}\"[^\"]*/" "${inside[@]}" || true)
    fi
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
      # Global definitions, strong and weak.
      "$nm" -P --defined-only "${list[@]}" 2>/dev/null |
        awk 'NF >= 2 && $2 ~ /^[TDBRGSVWiu]$/ { print $1 }' | sort -u > "$work/def.$name"
      "$nm" -P --undefined-only "${list[@]}" 2>/dev/null |
        awk 'NF >= 2 && $2 == "U" { print $1 }' | sort -u > "$work/undef.$name"
    done
    for user in "${names[@]}"; do
      grep -qxF '*' "$work/seen.$user" && continue
      # What the layer leaves undefined that neither it nor a layer it may
      # use defines.
      cp "$work/undef.$user" "$work/open"
      for owner in "$user" $(cat "$work/seen.$user"); do
        [ -f "$work/def.$owner" ] || continue
        comm -23 "$work/open" "$work/def.$owner" > "$work/next"
        mv "$work/next" "$work/open"
      done
      for owner in "${names[@]}"; do
        [ "$user" = "$owner" ] && continue
        grep -qxF "$owner" "$work/seen.$user" && continue
        comm -12 "$work/open" "$work/def.$owner" > "$work/hits"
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
    echo "usage: check_layers.sh includes PATH... | links NM NAME=SEEN=FILES..." >&2
    exit 2
    ;;
esac
exit $fail
