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
#     It fails too on a negated number written as a result: a return of
#     "-103", of "static_cast<int16_t>(-3)" or of "x ? -47 : 0" (2 to
#     999: the engine's error numbers and interface codes). Results name
#     their codes (foundation/QlnErrorNumbers.h, foundation/QlnInterfaceCodes.h):
#     "return -QlnErr::TableInUse;". -1, the documented "none" of many
#     answers, is not refused; another documented answer that is no error
#     code says so on its line ("return -2;  // not an error number: ...").
#     Directories named "planted" (the check's own planted faults) are not
#     searched.
set -euo pipefail

operand='[A-Za-z_]\w*(?:(?:\.|->)\w+)*'
cast='(?:static_cast<[^>]+>\()?'
flip="\\b(${operand})\\s*(?:<=?|>=?)\\s*0\\s*\\?\\s*(?:${cast}\\s*-\\s*\\1\\b|${cast}\\s*\\1\\s*\\)?\\s*:\\s*${cast}\\s*-\\s*\\1\\b)"
magnitude='-\s*std::abs\s*\('

literal='\breturn\s+(?:[^;]*?[?:(]\s*)?-\s*(?:[2-9]|[1-9]\d{1,2})\b(?![.\w])'

fail=0
while IFS= read -r hit; do
  echo "sign flip: $hit"
  fail=1
done < <(grep -rnHP --exclude-dir=planted --include='*.h' --include='*.cpp' --exclude=QlnResult.h \
           "${flip}|${magnitude}" "$@" || true)
while IFS= read -r hit; do
  echo "negated number as a result: $hit"
  fail=1
done < <(grep -rnHP --exclude-dir=planted --include='*.h' --include='*.cpp' "${literal}" "$@" |
           grep -v 'not an error number' || true)
exit $fail
