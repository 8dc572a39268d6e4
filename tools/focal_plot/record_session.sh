#!/usr/bin/env bash
# Records a scripted mouse session on a private Xvfb screen and writes it as a cursor
# sidecar (the JSON array the capture writes: a sample only when the pointer moved or the
# button changed, so rests are gaps).
#
#   tools/focal_plot/record_session.sh <scenario> <out.cursor.json>
#
# The pointer is recorded by `focal_plot poll` (build/tools/focal_plot/focal_plot, or the
# program named by $FOCAL_PLOT); xdotool drives it.
#
# Scenarios: glides, corners (a dash into each corner and a click there), bottom (a click
# on the bottom row, as on a task bar), typing (a click into a field, then the hand
# nudging the mouse while typing), idle (a click, a minute without a move, another
# click), session (two minutes of all of these).
# Needs Xvfb, xdotool and xdpyinfo (scripts/setup installs them).
set -euo pipefail

scenario=${1:?scenario}
out=${2:?output file}
W=1920
H=1080

here=$(cd "$(dirname "$0")" && pwd)
focal_plot=${FOCAL_PLOT:-$here/../../build/tools/focal_plot/focal_plot}
[[ -x $focal_plot ]] || { echo "build focal_plot first ($focal_plot)" >&2; exit 1; }
xvfb_pid=
poll_pid=
cleanup() {
  [[ -n $poll_pid ]] && kill "$poll_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A display number nobody holds a lock for.
display=
for n in $(seq 90 140); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
    display=:$n
    break
  fi
done
[[ -n $display ]] || { echo "no free display" >&2; exit 1; }
# -noreset: the server would put the pointer back in the middle whenever its last
# client (each xdotool call) left.
Xvfb "$display" -screen 0 ${W}x${H}x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.05
done

"$focal_plot" poll "$out" &
poll_pid=$!
sleep 0.3

move() { xdotool mousemove "$1" "$2"; }
# A glide from where the pointer is to (x, y) over ms milliseconds, eased in and out:
# one xdotool call chaining the steps, so the glide keeps its pace.
glide() {
  local tx=$1 ty=$2 ms=$3
  eval "$(xdotool getmouselocation --shell)"
  # shellcheck disable=SC2046
  xdotool $(awk -v n="$(( ms / 10 ))" -v sx="$X" -v sy="$Y" -v tx="$tx" -v ty="$ty" 'BEGIN {
    if (n < 1) n = 1
    for (i = 1; i <= n; i++) {
      f = i / n; f = f * f * (3 - 2 * f)
      printf "mousemove %d %d sleep 0.01 ", sx + (tx - sx) * f, sy + (ty - sy) * f
    }
  }')
}
click() {
  xdotool mousedown 1 sleep 0.08 mouseup 1
}
nudge() {  # the hand on the mouse while typing: a few pixels now and then
  eval "$(xdotool getmouselocation --shell)"
  for i in $(seq 1 "$1"); do
    move $(( X + (i % 3) - 1 )) "$Y"
    sleep 0.25
  done
}

glides() {
  move 300 300; sleep 1
  glide 1400 400 700; sleep 0.8; click; sleep 0.5
  glide 900 800 900; sleep 1.2; click; sleep 0.4
  glide 500 500 500; sleep 1
}
corners() {
  move 960 540; sleep 1
  for c in "1910 8" "1912 1072" "6 1074" "8 8"; do
    read -r x y <<<"$c"
    glide "$x" "$y" 300; sleep 0.05; click; sleep 1.2
    glide 960 540 600; sleep 0.8
  done
}
bottom() {
  move 800 500; sleep 1
  glide 1650 1068 450; sleep 0.05; click; sleep 1.5
  glide 200 1070 700; sleep 0.1; click; sleep 1.5
}
typing() {
  move 600 400; sleep 0.8
  glide 820 450 400; sleep 0.3; click
  nudge 16; sleep 0.5
  glide 1200 700 600; sleep 1
}
idle() {
  move 500 400; sleep 0.5
  glide 1300 600 500; sleep 0.3; click
  sleep 60
  glide 400 300 500; sleep 0.2; click; sleep 1
}
session() {
  local start=$SECONDS
  while (( SECONDS - start < 105 )); do
    glides; corners; bottom; typing
  done
  sleep 15
}

case $scenario in
  glides|corners|bottom|typing|idle|session) "$scenario" ;;
  *) echo "unknown scenario $scenario" >&2; exit 2 ;;
esac
sleep 0.3
kill -TERM "$poll_pid"
wait "$poll_pid"
poll_pid=
echo "wrote $out"
