#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get (through sudo
# when not run as root).
#
#   scripts/install-deps.sh [--run | --fuzz] [package...]
#
# --run: only what building and running the programs needs (the run
# command, scripts/run.sh). Otherwise everything the tests need besides
# (scripts/test.sh), and the locale de_DE.UTF-8 that one of them runs
# under. "--fuzz" adds what scripts/fuzz.sh needs: a clang whose C++20
# library support covers std::source_location (clang 15 or later) and the
# compiler-rt package of that clang, which holds libFuzzer. Further
# package names may be given.
set -euo pipefail

set_name=test
case "${1:-}" in
  --run) set_name=run; shift ;;
  --fuzz) set_name=fuzz; shift ;;
esac

# Building and running: the compiler, CMake, Ninja, Qt 6 Widgets and the
# foreign-function library of the engine's external calls.
packages=(cmake ninja-build g++ qt6-base-dev libffi-dev)
# Building the tests and the benchmarks, and the tools the tests run.
if [ "$set_name" != run ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev)
  # The linker of the build (see QLN_USE_LLD): links the sanitized programs in
  # about half the time of the default one.
  packages+=(lld)
  # The outside tools the import and export tests run: Python (its csv and
  # xml modules), xmllint, and for dBase files Python's dbfread and dbf
  # packages and dbview.
  packages+=(python3 libxml2-utils python3-dbfread python3-dbf dbview)
  # The unused-result check (ctest UnusedResults.*) runs clang's syntax pass:
  # g++ does not warn about a dropped result of a virtual function.
  packages+=(clang)
  # Peers that only the benchmarks link.
  packages+=(libsqlite3-dev liblmdb-dev)
  # The SQLite shell that the delimited-text benchmark runs.
  packages+=(sqlite3)
  # Qt's SQLite driver, the peer of the dataset components' benchmark.
  packages+=(libqt6sql6-sqlite)
  # The locale data from which the data-access framework's tests get a locale
  # with "," as decimal separator (generated below).
  packages+=(locales)
  # The real viewer and compound explorer windows in their tests: a virtual X
  # server and xwininfo (the explorer's test closes its window through
  # python3 and the X library Qt already needs).
  packages+=(xvfb x11-utils)
  # The installed desktop entries and file types in their test:
  # desktop-file-validate and update-mime-database.
  packages+=(desktop-file-utils shared-mime-info)
fi
if [ "$set_name" = fuzz ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The data-access framework's suite runs a second time under de_DE.UTF-8 (","
# as decimal separator) to show that no locale reaches its conversions; a
# fresh machine has only C and POSIX.
if [ "$set_name" != run ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the locale de_DE.UTF-8"
  "${sudo_cmd[@]}" localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
