#!/usr/bin/env bash
# The README's run command exactly as the README writes it, in a fresh clone
# of the project (what is committed), under Xvfb: passes when the viewer
# shows the rows of the sample's orders. Then, in the built clone, the
# command again from another directory with a relative path to a copy of the
# sample: it must open that copy and start without configuring again. The CI
# (.ci/run) runs it after scripts/test.sh; it builds the programs once
# (Release, only the viewer and makesample).
#
#   tests/run_command_test.sh [project directory]
#
# The viewer writes what its grid shows to the file QUILLON_VIEWER_SHOWN_ROWS
# names and ends (viewer/quillonviewer.cpp).
set -euo pipefail
project=$(cd "${1:-$(dirname "$0")/..}" && pwd)
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps.sh installs it)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$project" "$work/clone"
readme="$work/clone/README.md"

# The command: the first fenced block after the marker line.
command=$(awk '
  index($0, "<!-- The run command") == 1 { armed = 1; next }
  armed && !inside && /^```/ { inside = 1; next }
  inside && /^```/ { exit }
  inside { print }
' "$readme")
if [ -z "$command" ]; then
  echo "README: the run command was not found" >&2
  exit 1
fi
echo "the README's run command: $command"

mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" QT_QPA_PLATFORM=xcb
unset DISPLAY WAYLAND_DISPLAY

# Runs a command line under its own Xvfb in directory $1 and checks the rows
# the viewer showed: a header with the orders' columns and at least ten
# orders, the first of which is "1 ... Order 1".
shows_sample() {
  local dir=$1 line=$2 rows="$work/rows.txt" log="$work/run.log"
  rm -f "$rows"
  if ! (cd "$dir" && QUILLON_VIEWER_SHOWN_ROWS="$rows" timeout 3000 \
          xvfb-run -a -s "-screen 0 1280x800x24" bash -c "$line") >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "the run command failed: $line" >&2
    return 1
  fi
  if [ ! -s "$rows" ] || ! head -n 1 "$rows" | grep -q "^No	Customer	Product	Quantity	Remark$" ||
     [ "$(wc -l <"$rows")" -lt 11 ] || ! sed -n 2p "$rows" | grep -q "^1	.*	Order 1$"; then
    tail -n 40 "$log"
    echo "the viewer did not show the sample's orders; it showed:" >&2
    cat "$rows" >&2 2>/dev/null || true
    return 1
  fi
  echo "shown: $(($(wc -l <"$rows") - 1)) rows of Orders after: $line"
}

shows_sample "$work/clone" "$command"

# From another directory, a relative path: taken against that directory.
# The built tree is not configured again.
mkdir -p "$work/elsewhere/my shop"
cp -r "$work/clone/build/run/sample/." "$work/elsewhere/my shop/"
shows_sample "$work/elsewhere" "../clone/scripts/run.sh my shop/Orders.dat"
if grep -q "Configuring" "$work/run.log"; then
  echo "the second start configured the build again" >&2
  exit 1
fi
echo "run command: as the README says"
