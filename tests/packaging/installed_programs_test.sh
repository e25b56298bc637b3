#!/bin/sh
# Installs the build into a fresh prefix outside the system's library path
# and starts what is installed there with no help from the environment
# (LD_LIBRARY_PATH unset):
# - every installed program and library finds every library it needs
#   (the loader's own listing of it succeeds and names none "not found");
# - the viewer and the explorer start and keep running until they are
#   ended (a missing library ends them at once);
# - the desktop entries, icons and file types are valid, and a ".qlnd"
#   file opens with the viewer;
# - a program over the components alone, compiled with the components'
#   recipe exactly as the documentation gives it, runs.
# Usage: installed_programs_test.sh <build dir> <source dir> <C++ compiler> <extra flags>
set -eu
build=$1
source=$2
cxx=$3
flags=${4:-}
. "$(dirname "$0")/fresh_prefix.sh"
unset LD_LIBRARY_PATH

# The loader's listing of every installed binary.
loader=$(readelf -l "$prefix/bin/QuillonViewer" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
fail=0
for binary in "$prefix"/bin/* "$prefix"/lib/*.so; do
  if ! "$loader" --list "$binary" >"$work/needs" 2>&1 || grep 'not found' "$work/needs"; then
    cat "$work/needs"
    echo "missing for $(basename "$binary")"
    fail=1
  fi
done
[ "$fail" = 0 ] || exit 1
echo "installed binaries: every library found"

# The programs start: still running after the first seconds, then ended.
for program in QuillonViewer compoundexplorer; do
  status=0
  (cd "$work" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 timeout -k 5 10 "$prefix/bin/$program") \
    >"$work/$program.log" 2>&1 || status=$?
  if [ "$status" != 124 ]; then
    cat "$work/$program.log"
    echo "$program ended by itself (status $status)"
    exit 1
  fi
done
echo "installed programs: started"

# The desktop entries are valid, name an installed program and an installed
# icon; the file types are valid and give ".qlnd" (and no ".dat") to the
# viewer.
share=$prefix/share
for entry in "$share"/applications/*.desktop; do
  desktop-file-validate "$entry" >"$work/validate.log" 2>&1 || { cat "$work/validate.log"; exit 1; }
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$entry").svg
  [ -x "$prefix/bin/$program" ] || { echo "$entry: no program $program"; exit 1; }
  [ -f "$icon" ] || { echo "$entry: no icon $icon"; exit 1; }
  xmllint --noout "$icon"
done
xmllint --noout "$share/mime/packages/quillon.xml"
# (It warns that the prefix is not among the places the desktop searches.)
update-mime-database "$share/mime" >"$work/mime.log" 2>&1 || { cat "$work/mime.log"; exit 1; }
grep -q '^[0-9]*:application/x-quillon-database:\*\.qlnd$' "$share/mime/globs2" || { echo "no type for .qlnd"; exit 1; }
if grep -i ':\*\.dat$' "$share/mime/globs2"; then
  echo "a type claims .dat"
  exit 1
fi
grep -q '^MimeType=application/x-quillon-database;$' "$share/applications/quillon-viewer.desktop" ||
  { echo "the viewer does not open .qlnd"; exit 1; }
echo "desktop entries, icons and file types: valid"

# The components' recipe, as the documentation writes it, for the prefix.
recipe=$(grep -h '^ *c++ -std=c++20 prog.cpp ' "$source"/README.md "$source"/docs/*.md 2>/dev/null | head -n 1 |
         sed 's/^ *//')
if [ -z "$recipe" ]; then
  echo "the components' recipe was not found in the documentation"
  exit 1
fi
mkdir "$work/recipe"
cp "$source/tests/packaging/recipe.cpp" "$work/recipe/prog.cpp"
recipe=$(echo "$recipe" | sed "s|^c++ |$cxx $flags |; s|/opt/quillon|$prefix|g")
echo "recipe: $recipe"
(
  cd "$work/recipe"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  sh -c "$recipe -o prog"
  ./prog
)
