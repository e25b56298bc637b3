#!/bin/sh
# What the components' shared library exports.
#
# The library is compiled with hidden visibility: the components export only
# what carries QLN_COMPONENTS_EXPORT. The data-access framework it is built
# on comes from a static library compiled with default visibility, whose
# headers are installed with it: it exports the framework too. The
# platform's units are the platform library's, never the components'.
#
#   components_exports.sh map NM OUT OBJECT...
#     Writes OUT, a linker version script: the components' namespaces, and
#     every global symbol the OBJECTs (the framework's) define; every other
#     symbol is local.
#
#   components_exports.sh check NM LIBRARY
#     Lists the symbols LIBRARY exports (nm -D -C --defined-only) and fails,
#     naming them, when one belongs to none of the namespaces the library
#     may export (the components' QlnDataSet, QlnProcs, QlnEngineCalls and
#     QlnBatchMove; the framework's data: a run-time library name of rtl or
#     win is foreign), when a symbol of an internal unit (the engine's
#     names, test code) is there, or when a routine of the components' interface is
#     missing.
set -eu

# A name the library may export: in one of these namespaces, or the type
# information, virtual table, guard or thunk of something there (a class
# outside the library that derives from a framework class needs the thunks
# of its base's interfaces).
SPECIAL='^(typeinfo for |typeinfo name for |vtable for |VTT for |construction vtable for |guard variable for |non-virtual thunk to |virtual thunk to )?'
OWN="${SPECIAL}data::"

map() {
  nm=$1
  out=$2
  shift 2
  {
    echo "{"
    echo "  global:"
    # The components' namespaces (what is hidden there stays hidden), with
    # the virtual tables and type information of their classes (mangled:
    # a quoted demangled pattern would be taken literally).
    echo "    extern \"C++\" {"
    for ns in QlnDataSet QlnProcs QlnEngineCalls QlnBatchMove; do
      echo "      $ns::*;"
    done
    echo "    };"
    for ns in QlnDataSet QlnProcs QlnEngineCalls QlnBatchMove; do
      echo "    _ZTVN${#ns}$ns*; _ZTIN${#ns}$ns*; _ZTSN${#ns}$ns*;"
      # The thunks of classes with several bases (a component that is also
      # an interface), which classes deriving from them outside reach.
      echo "    _ZThn*_N${#ns}$ns*; _ZTv*_N${#ns}$ns*;"
    done
    # The framework's own names: symbols whose demangled name lies in its
    # namespace (the standard library's and the run-time library's
    # instances they hold stay local, each module has its own).
    "$nm" -P -g --defined-only "$@" |
      awk 'NF >= 2 && $2 ~ /^[TDBRVWiu]$/ && $1 ~ /^_Z/ { print $1 }' |
      LC_ALL=C sort -u >"$out.mangled"
    c++filt <"$out.mangled" | paste -d '\t' "$out.mangled" - |
      awk -F '\t' -v own="$OWN" '$2 ~ own { print "    " $1 ";" }'
    rm -f "$out.mangled"
    echo "  local: *;"
    echo "};"
  } >"$out.tmp"
  mv "$out.tmp" "$out"
}

check() {
  nm=$1
  library=$2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$nm" -D -C --defined-only "$library" |
    awk 'NF >= 3 && $2 ~ /^[TDBRVWiu]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
    LC_ALL=C sort -u >"$work/exported"
  # Every exported name lies in a namespace the library may export.
  grep -vE "${SPECIAL}(QlnDataSet|QlnProcs|QlnEngineCalls|QlnBatchMove|data)::" "$work/exported" >"$work/foreign" || true
  # Internal units: the engine's; test code (the framework's in-memory
  # datasets live in the tests' support).
  grep -E "${SPECIAL}(vlUtils|vlDelCompat|QlnString|QlnServices|QlnError|EngineLoad)::|QlnDataSet::\(anonymous namespace\)|data::(TMemory|MemoryQueryTableName)" \
    "$work/exported" >"$work/internal" || true
  fail=0
  if [ -s "$work/foreign" ]; then
    fail=1
    sed 's/^/exported outside the interface: /' "$work/foreign"
  fi
  if [ -s "$work/internal" ]; then
    fail=1
    sed 's/^/exported internal: /' "$work/internal"
  fi
  for name in 'QlnDataSet::QlnDatabaseError(short, std::basic_string_view<char, std::char_traits<char> >, int)' \
              'typeinfo for QlnDataSet::EQuillonError' \
              'QlnDataSet::PasswordCallback(short, char const\*, char\*, int\*)' \
              'QlnProcs::IsValidQlnName(std::basic_string_view<char, std::char_traits<char> >)' \
              'QlnEngineCalls::Engine()' \
              'vtable for QlnDataSet::TQlnFieldDefs' \
              'vtable for data::TDataSet' \
              'data::DatabaseError('; do
    if ! grep -q "^$name" "$work/exported"; then
      fail=1
      echo "not exported: $name"
    fi
  done
  [ "$fail" = 0 ] && echo "exports: $(wc -l <"$work/exported") symbols, all of the interface"
  return "$fail"
}

cmd=$1
shift
case "$cmd" in
  map) map "$@" ;;
  check) check "$@" ;;
  *) echo "usage: components_exports.sh map NM OUT OBJECT... | check NM LIBRARY" >&2; exit 2 ;;
esac
