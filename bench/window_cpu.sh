#!/usr/bin/env bash
# The window program's CPU share under Xvfb, without a window manager: ten seconds at 640x480
# and at 1920x1080 full screen (the picture at 2x). Each size is run RUNS times (default 3) and
# the best is kept, since other work on the machine only ever adds. Each run also reports the
# steps and frames per second the program counts (LIGHTTRAP_STATS=1), the X server's own share,
# and whether a screenshot at a halt equals the framebuffer at that step (the headless tool's
# screen of the same run), pixel for pixel.
# Usage: bench/window_cpu.sh [LIGHTTRAP [LIGHTTRAP-HEADLESS]]   (default: build/test/...)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/test/lighttrap}
headless=${2:-$root/build/test/lighttrap-headless}
runs=${RUNS:-3}
seconds=${SECONDS_MEASURED:-10}
work=$(mktemp -d)
xvfb=
pid=
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for tool in Xvfb xdotool xwd convert; do
  command -v "$tool" >/dev/null || { echo "needs $tool (make test installs it)" >&2; exit 2; }
done
[[ -x $program && -x $headless ]] || { echo "build first: make test" >&2; exit 2; }

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # utime + stime, in clock ticks
hz=$(getconf CLK_TCK)

serve() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY
}

shot() { xwd -root -silent | convert xwd:- "png:$1"; }

# One run on a server of $1 (WxH) showing the picture at $2 %; prints one line of results.
measure() {
  serve "$1"
  LIGHTTRAP_STATS=1 "$program" 2>"$work/stats" &
  pid=$!
  timeout 10 xdotool search --sync --onlyvisible --name '^lighttrap$' >/dev/null
  sleep 1  # past the start-up
  local p0 x0 p1 x1
  p0=$(ticks "$pid") x0=$(ticks "$xvfb")
  sleep "$seconds"
  p1=$(ticks "$pid") x1=$(ticks "$xvfb")
  # A halt at an arbitrary step: the screen must be that step's framebuffer.
  xdotool type h
  shot "$work/a.png"
  local same=no
  for _ in $(seq 25); do
    sleep 0.2
    shot "$work/b.png"
    cmp -s <(convert "$work/a.png" rgb:-) <(convert "$work/b.png" rgb:-) && break
    mv "$work/b.png" "$work/a.png"
  done
  xdotool type q
  wait "$pid"
  pid=
  local steps
  steps=$(sed -n 's/^lighttrap: \([0-9]*\) steps.*/\1/p' "$work/stats")
  if [[ -n $steps ]]; then
    "$headless" --steps $((steps + 100)) --keys "$((steps - 1)):h" --screen "$work/halted.png"
    cmp -s <(convert "$work/b.png" -depth 8 rgb:-) \
      <(convert "$work/halted.png" -filter point -scale "$2%" -background black \
        -gravity center -extent "$1" -depth 8 rgb:-) && same=yes
  fi
  awk -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v hz="$hz" -v s="$seconds" -v same="$same" \
    -v stats="$(sed -n 's/^lighttrap: .*running: //p' "$work/stats")" \
    'BEGIN { printf "%5.1f %% of a core (Xvfb %5.1f %%)  %s  screenshot = framebuffer: %s\n",
             100 * p / (hz * s), 100 * x / (hz * s), stats, same }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in 640x480:100 1920x1080:200; do
  size=${mode%:*} percent=${mode#*:}
  echo "$size, ${seconds} s, best of $runs:"
  : >"$work/runs"
  for _ in $(seq "$runs"); do
    measure "$size" "$percent" >"$work/run"
    sed 's/^/  /' "$work/run"
    cat "$work/run" >>"$work/runs"
  done
  echo "  best: $(sort -n "$work/runs" | head -n 1 | cut -d'(' -f1)"
done
