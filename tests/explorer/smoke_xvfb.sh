#!/usr/bin/env bash
# The compound explorer as a user starts it: the real program on a real X
# server (Xvfb), given a container file (made by qln_child, with a file in
# it) on its command line. Passes when its main window comes up with the
# container's caption and the program ends with status 0 once the window
# is closed as a window manager closes it (WM_DELETE_WINDOW); leaves a
# picture of the screen as <screenshots>/explorer-xvfb-main.png. Exit 77
# (skipped) without Xvfb.
#
#   smoke_xvfb.sh <compoundexplorer> <qln_child> <qln_xgrab> <screenshots dir>
set -euo pipefail
explorer=$1 child=$2 grab=$3 shots=$4
command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null || { echo "skipped: no xvfb-run or xwininfo"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: no python3"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
container="$work/shop.qlnd"
# A container with one file in it, through the container's own code.
coproc MAKER { ASAN_OPTIONS=detect_leaks=0 "$child"; }
maker=$MAKER_PID
say() {
  echo "$1" >&"${MAKER[1]}"
  read -r reply <&"${MAKER[0]}"
  case $reply in ok*) ;; *) echo "making the container failed at \"$1\": $reply"; exit 1 ;; esac
}
say "cfnew $container 8192"
say "cfopen $container"
say "cfcreate readme.txt"
handle=${reply#ok }
say "cfwrite $handle 0 $(printf 'Hello from the smoke test' | od -An -tx1 | tr -d ' \n')"
say "cfclosefile $handle"
say "cfclose"
echo "exit" >&"${MAKER[1]}"
wait "$maker"

# A copy of the program in the work directory, so that a settings file
# goes there and not beside the program in the build tree.
cp "$explorer" "$work/compoundexplorer"
mkdir -p "$shots"
title="Veltric Compound File Explorer - $container"
export work shots grab title
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb HOME="$work" XDG_CONFIG_HOME="$work/config"

# Sends WM_DELETE_WINDOW to the window with id $1, as a window manager's
# close button does.
cat >"$work/close.py" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
window = int(sys.argv[1], 0)
e = ClientMessage()
e.type = 33  # ClientMessage
e.window = window
e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.format = 32
e.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.data[1] = 0  # CurrentTime
if x.XSendEvent(d, window, 0, 0, ctypes.byref(e)) == 0:
    sys.exit("XSendEvent failed")
x.XFlush(d)
x.XCloseDisplay(d)
PY

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  "$work/compoundexplorer" "'"$container"'" >"$work/explorer.log" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1 600); do
    window=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk "{print \$1}" | head -1)
    [ -n "$window" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "the explorer window did not come up"; cat "$work/explorer.log"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null; exit 1
  fi
  echo "window up: $title"
  sleep 2  # the first paint, for the picture only
  "$grab" "$shots/explorer-xvfb-main.png" || echo "no screen picture"
  python3 "$work/close.py" "$window" || { echo "could not close the window"; kill $pid; wait $pid; exit 1; }
  for _ in $(seq 1 300); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then
    echo "the explorer did not end when its window was closed"; kill $pid; wait $pid; exit 1
  fi
  status=0
  wait $pid || status=$?
  if [ $status != 0 ]; then echo "the explorer ended with status $status"; cat "$work/explorer.log"; exit 1; fi
  echo "closed cleanly"
'
