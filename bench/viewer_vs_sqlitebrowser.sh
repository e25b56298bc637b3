#!/usr/bin/env bash
# The viewer as a user sees it against DB Browser for SQLite (Debian's
# sqlitebrowser), both on the same rows (bench/ViewerRows.h: the table
# Rows of Id, Name and Grp, as a Quillon table and as a SQLite file), both
# started the same way under one Xvfb and timed by bench/viewer_watch:
#   window_s from the process's start until its window is shown (the first
#            change of the screen);
#   rows_s   from the process's start until the grid shows rows (the grid's
#            area grabbed every 20 ms, compared with that program's empty
#            grid, settled for 1.5 s);
#   pgdn_s   Page Down in the grid (after a click into its first row) until
#            the grid settles;
#   end_s    then Ctrl+End until the grid settles;
#   peak_mb  the peak resident memory (VmHWM) at the end;
#   window_cpu_s, rows_cpu_s, pgdn_cpu_s, end_cpu_s  the process's CPU time
#            over the same spans (all its threads; 10 ms steps), steadier on
#            a loaded machine.
# Each program runs RUNS times, the two taking turns (and turns at going
# first); the medians with the lowest and highest run and the ratios
# ours / theirs are printed with the machine's load before and after.
# Programs come from an optimised build (build/rel, or $QLN_BENCH_BUILD)
# that must exist: the script builds nothing and writes nothing into the
# checkout. Its rows, settings and screens go to a temporary directory;
# the screens are kept (in $QLN_BENCH_SHOTS, or a new temporary directory)
# and named at the end.
#
#   bench/viewer_vs_sqlitebrowser.sh [--install] [ROWS [RUNS]]
#
# Needs xvfb-run and xdotool; sqlitebrowser is optional: without it only
# our figures are taken (with a message saying so). --install installs the
# missing ones with apt-get (as root or through sudo). Nothing here is part
# of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
install=0
if [ "${1:-}" = "--install" ]; then install=1; shift; fi
rows=${1:-1000000}
runs=${2:-5}
build=${QLN_BENCH_BUILD:-build/rel}

missing=()
command -v xvfb-run >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v sqlitebrowser >/dev/null || missing+=(sqlitebrowser)
if [ ${#missing[@]} -ne 0 ] && [ $install = 1 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
for tool in xvfb-run xdotool; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing (run with --install, or apt-get install xvfb xdotool)"; exit 77; }
done
peer=1
if ! command -v sqlitebrowser >/dev/null; then
  peer=0
  echo "DB Browser for SQLite is not installed (run with --install, or apt-get install sqlitebrowser):"
  echo "only the viewer's own figures are taken."
fi

for program in QuillonViewer bench/viewer_rows bench/viewer_watch; do
  if [ ! -x "$build/$program" ]; then
    echo "skipped: $build/$program is missing; build it first:"
    echo "  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLN_SANITIZE=OFF"
    echo "  cmake --build $build -j3 --target QuillonViewer viewer_rows viewer_watch"
    exit 77
  fi
done
build=$(cd "$build" && pwd)

work=$(mktemp -d)
shots=${QLN_BENCH_SHOTS:-$(mktemp -d "${TMPDIR:-/tmp}/qln-viewer-shots-XXXXXX")}
mkdir -p "$shots"
trap 'rm -rf "$work"' EXIT
mkdir "$work/full" "$work/empty" "$work/home"
load_before=$(cat /proc/loadavg)
echo "making $rows rows in both formats ..."
"$build/bench/viewer_rows" "$work/full" "$rows"
"$build/bench/viewer_rows" "$work/empty" 0
# A copy of the program, so that its settings file goes to the work
# directory and not beside the program in the build tree.
cp "$build/QuillonViewer" "$work/QuillonViewer"

# Where each program's grid is on a 1280x1024 screen without a window
# manager (its window at the top left, in its own default size): the same
# size of area over its data rows below the column titles, and a point in
# its first row's Name. DB Browser, started on a table, asks whether to
# abort the reading of rows it is busy with: Escape answers "No" (reading
# goes on) before the click.
our_area=30,130,420,400
our_click=243,137
their_area=30,195,420,400
their_click=195,202
export work peer runs our_area our_click their_area their_click
export watch="$build/bench/viewer_watch"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -eu
  "$watch" --area $our_area --capture "$work/our-empty.png" -- "$work/QuillonViewer" "$work/empty/quillon/Rows.dat"
  if [ $peer = 1 ]; then
    "$watch" --area $their_area --capture "$work/their-empty.png" -- sqlitebrowser -t Rows "$work/empty/rows.sqlite"
  fi
  ours() {
    shot=()
    [ $run = 1 ] && shot=(--shot "$work/our-shot.png")
    echo "ours $("$watch" --area $our_area --empty "$work/our-empty.png" --click $our_click "${shot[@]}" \
      -- "$work/QuillonViewer" "$work/full/quillon/Rows.dat")" | tee -a "$work/figures"
  }
  theirs() {
    [ $peer = 1 ] || return 0
    shot=()
    [ $run = 1 ] && shot=(--shot "$work/their-shot.png")
    echo "theirs $("$watch" --area $their_area --empty "$work/their-empty.png" --first-key Escape --click $their_click "${shot[@]}" \
      -- sqlitebrowser -t Rows "$work/full/rows.sqlite")" | tee -a "$work/figures"
  }
  # The program that goes first alternates from run to run.
  for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) = 1 ]; then ours; theirs; else theirs; ours; fi
  done
'
cp "$work"/*.png "$shots"/ 2>/dev/null || true
python3 - "$work/figures" "$rows" <<'EOF'
import statistics, sys
figures = {}
for line in open(sys.argv[1]):
    who, *pairs = line.split()
    for pair in pairs:
        key, value = pair.split("=")
        figures.setdefault(who, {}).setdefault(key, []).append(float(value))
print(f"{sys.argv[2]} rows, medians [lowest, highest] of {len(figures['ours']['rows_s'])} runs:")
def spread(values):
    return f"{statistics.median(values):8.3f} [{min(values):.3f}, {max(values):.3f}]"
for key in ("window_s", "rows_s", "pgdn_s", "end_s", "peak_mb", "window_cpu_s", "rows_cpu_s", "pgdn_cpu_s",
            "end_cpu_s"):
    ours = statistics.median(figures["ours"][key])
    line = f"  {key:12} ours {spread(figures['ours'][key]):28}"
    if "theirs" in figures:
        theirs = statistics.median(figures["theirs"][key])
        ratio = f"{ours / theirs:5.2f}" if theirs > 0 else "  -"
        line += f"  theirs {spread(figures['theirs'][key]):28}  ours/theirs {ratio} (goal <= 0.5)"
    print(line)
EOF
echo "load before: $load_before"
echo "load after:  $(cat /proc/loadavg)"
echo "screens: $shots"
