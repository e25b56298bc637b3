#!/usr/bin/env bash
# The sign-flip check that ctest runs (see cmake/QuillonSignFlipCheck.cmake).
#
#   check_sign_flips.sh PATH...
#     Fails when a source or header below any PATH (or a file given) turns a
#     result from one convention into another by hand: a conditional that
#     negates its own operand ("x < 0 ? -x : x", "r > 0 ? -r : r",
#     "r < 0 ? r : -r") or a negated magnitude ("-std::abs(r)"). Results
#     change convention through foundation/QlnResult.h, whose two routines
#     are the only place that does it (the file is not searched).
#     Directories named "planted" (the check's own planted fault) are not
#     searched.
set -euo pipefail

operand='[A-Za-z_]\w*(?:(?:\.|->)\w+)*'
cast='(?:static_cast<[^>]+>\()?'
flip="\\b(${operand})\\s*(?:<=?|>=?)\\s*0\\s*\\?\\s*(?:${cast}\\s*-\\s*\\1\\b|${cast}\\s*\\1\\s*\\)?\\s*:\\s*${cast}\\s*-\\s*\\1\\b)"
magnitude='-\s*std::abs\s*\('

fail=0
while IFS= read -r hit; do
  echo "sign flip: $hit"
  fail=1
done < <(grep -rnHP --exclude-dir=planted --include='*.h' --include='*.cpp' --exclude=QlnResult.h \
           "${flip}|${magnitude}" "$@" || true)
exit $fail
