#!/usr/bin/env bash
# The viewer as a user starts it: the real program on a real X server
# (Xvfb), given a table of the sample database on its command line. Passes
# when its main window comes up with the table's caption; leaves a picture
# of the screen as <screenshots>/viewer-xvfb-main.png. Exit 77 (skipped)
# without Xvfb.
#
#   smoke_xvfb.sh <QuillonViewer> <makesample> <qln_xgrab> <screenshots dir>
set -euo pipefail
viewer=$1 makesample=$2 grab=$3 shots=$4
command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null || { echo "skipped: no xvfb-run or xwininfo"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$makesample" "$work/shop"
# A copy of the program in the work directory, so that a settings file
# goes there and not beside the program in the build tree.
cp "$viewer" "$work/QuillonViewer"
mkdir -p "$shots"
export work shots grab
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb HOME="$work" XDG_CONFIG_HOME="$work/config"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  "$work/QuillonViewer" "$work/shop/Orders.dat" >"$work/viewer.log" 2>&1 &
  pid=$!
  found=0
  for _ in $(seq 1 600); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"Quillon Viewer - Orders.dat\""; then found=1; break; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if [ $found = 1 ]; then
    sleep 2  # the first paint, for the picture only
    "$grab" "$shots/viewer-xvfb-main.png" || echo "no screen picture"
  fi
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  if [ $found = 1 ]; then echo "window up: Quillon Viewer - Orders.dat"; exit 0; fi
  echo "the viewer window did not come up"; cat "$work/viewer.log"; exit 1
'
