#!/usr/bin/env bash
# The real program in a real X server, with no window manager, as a kiosk or xinit has it: keys
# typed with xdotool, screenshots with xwd, compared with the headless tool's screen. Servers of
# the picture's size, of 1920x1080 and of 800x600. Every wait is on a condition, with a bound.
# Usage: window_test.sh LIGHTTRAP HEADLESS CLOSE_WINDOW GONE_WINDOW
set -uo pipefail
program=$1
headless=$2
closer=$3
gone_window=$4
work=$(mktemp -d)
failures=0
xvfb=
pid=

cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A server of its own, on a display number it picks, of the size asked ($1, WxH), and no window
# manager; it replaces the one before.
serve() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  [[ -s $work/display ]] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY
}
serve 640x480

# An X error on a window already gone, still unanswered when SDL closes the display, does not
# turn the program's exit code into 1.
"$gone_window" >"$work/gone.log" 2>&1
code=$?
[[ $code == 0 ]] || fail "a message to a gone window at the end: exit code $code ($(cat "$work/gone.log"))"

# Starts the program and waits until its window is shown; sets pid and window. A script's
# background job ignores SIGINT; the program gets the default a terminal would give it.
start() {
  env --default-signal=INT LIGHTTRAP_STATS=1 LIGHTTRAP_PRESENT="${present:-}" "$program" \
    >"$work/output" 2>&1 </dev/null &
  pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --name '^lighttrap$' | head -n 1)
  [[ -n $window ]] || fail "the window did not appear"
}

# Waits up to $1 tenths of a second for the program to end; sets code to its exit code, or to
# "running".
ended() {
  local tenths=0
  while kill -0 "$pid" 2>/dev/null && ((tenths < $1)); do
    sleep 0.1
    tenths=$((tenths + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    code=running
  else
    wait "$pid"
    code=$?
  fi
}

finish() {  # $1: the expected exit code; $2: what the case was
  ended 100
  [[ $code == "$1" ]] || fail "$2: the program ended with '$code', not $1 ($(cat "$work/output"))"
  [[ $code == running ]] && kill -9 "$pid" 2>/dev/null
  pid=
}

shot() { xwd -root -silent | convert xwd:- "png:$1"; }
# The legend rows (419 to the bottom) as raw RGB.
legend() { convert "$1" -crop 640x61+0+419 +repage rgb:-; }

# Waits up to 5 seconds for the window's legend rows to equal those of a headless screen.
legend_becomes() {
  local deadline=$((SECONDS + 5))
  while ((SECONDS < deadline)); do
    shot "$work/window.png"
    cmp -s <(legend "$work/window.png") <(legend "$1") && return 0
    sleep 0.1
  done
  return 1
}

# Waits until two screenshots a fifth of a second apart agree: the picture has stopped.
picture_stops() {
  local deadline=$((SECONDS + 5))
  shot "$work/a.png"
  while ((SECONDS < deadline)); do
    sleep 0.2
    shot "$work/b.png"
    cmp -s <(convert "$work/a.png" rgb:-) <(convert "$work/b.png" rgb:-) && return 0
    mv "$work/b.png" "$work/a.png"
  done
  return 1
}

# Waits until the reflection prompt is on the screen (cyan text at 324, 20).
prompt_shows() {
  local deadline=$((SECONDS + 5))
  while ((SECONDS < deadline)); do
    shot "$work/p.png"
    local cyan
    cyan=$(convert "$work/p.png" -crop 216x8+324+20 +repage -fill black +opaque '#00AAAA' \
      -format '%[fx:mean>0]' info:)
    [[ $cyan == 1 ]] && return 0
    sleep 0.1
  done
  return 1
}

echo "q, Alt+F10 and Q"
start
xdotool type q
finish 0 "q"
start
xdotool key alt+F10
finish 0 "Alt+F10"
start
xdotool type Q
ended 10
[[ $code == running ]] || fail "Q ended the program"
xdotool type q
finish 0 "q after Q"

echo "the menus, pixel for pixel"
"$headless" --steps 100 --keys "0:m" --screen "$work/full.png"
"$headless" --steps 100 --keys "0:m 20:m" --screen "$work/short.png"
start
xdotool type m
legend_becomes "$work/full.png" || fail "the full menu differs from the headless one"
xdotool type m
legend_becomes "$work/short.png" || fail "the short menu differs from the headless one"
xdotool type q
finish 0 "q after the menus"

echo "closing the window and Ctrl+C, running, halted and at the prompt"
for how in close interrupt; do
  for when in running halted prompt; do
    start
    case $when in
      halted) xdotool type h; picture_stops || fail "h did not halt the picture" ;;
      prompt) xdotool type r; prompt_shows || fail "r showed no prompt" ;;
    esac
    if [[ $how == close ]]; then "$closer" "$window"; else kill -INT "$pid"; fi
    finish 0 "$how while $when"
  done
done

echo "the arrow keys"
start
xdotool key Right Right Right
deadline=$((SECONDS + 5))
red=0
while ((SECONDS < deadline)) && [[ $red != 1 ]]; do
  shot "$work/arrow.png"
  # The force arrow, red, starts on the bead's rim to the right of the centre.
  red=$(convert "$work/arrow.png" -crop 40x12+365+234 +repage -fill black +opaque '#AA0000' \
    -format '%[fx:mean>0]' info:)
done
[[ $red == 1 ]] || fail "Right drew no force arrow"
xdotool type q
finish 0 "q after the arrows"

echo "the reflection prompt"
start
xdotool type r
prompt_shows || fail "r showed no prompt"
# A wrong start taken back with Backspace: the line that counts is 0.5.
xdotool type abc
xdotool key BackSpace BackSpace BackSpace
xdotool type 0.5
xdotool key Return
# The screen is cleared, legend and prompt with it, and the steps go on.
"$headless" --steps 100 --keys "0:r" --console '0.5\n' --screen "$work/cleared.png"
legend_becomes "$work/cleared.png" || fail "the screen was not cleared after the fraction"
ended 5
[[ $code == running ]] || fail "the program stopped after a good fraction"
xdotool type q
finish 0 "q after a fraction"

start
xdotool type r
prompt_shows || fail "r showed no prompt"
xdotool type abc
xdotool key Return
finish 106 "a fraction that is not a number"
grep -q "Runtime error 106" "$work/output" || fail "no runtime error message: $(cat "$work/output")"

# The window's geometry as WxH+X+Y.
geometry() {
  xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}'
}
# Waits up to 5 seconds for the window to take geometry $1.
geometry_becomes() {
  local deadline=$((SECONDS + 5))
  while ((SECONDS < deadline)); do
    [[ $(geometry) == "$1" ]] && return 0
    sleep 0.05
  done
  return 1
}

# Halts the running program, takes a screenshot into $1, quits, and writes the headless screen of
# the same run, halted at the same step (from the step count the program prints), into $2.
halted_shot() {
  xdotool type h
  picture_stops || fail "h did not halt the picture"
  mv "$work/b.png" "$1" 2>/dev/null || mv "$work/a.png" "$1"
  xdotool type q
  finish 0 "q from the halt"
  local steps
  steps=$(sed -n 's/^lighttrap: \([0-9]*\) steps.*/\1/p' "$work/output")
  [[ -n $steps ]] || { fail "no step count: $(cat "$work/output")"; return 1; }
  "$headless" --steps $((steps + 100)) --keys "$((steps - 1)):h" --screen "$2"
}

# The screenshot $1 equals the headless screen $2 scaled by $3 (a percentage), centred on black
# in a screen of $4 (WxH): the whole picture, sharp, in its place, nothing else.
shows_scaled() {
  cmp -s <(convert "$1" -depth 8 rgb:-) \
    <(convert "$2" -filter point -scale "$3%" -background black -gravity center -extent "$4" \
      -depth 8 rgb:-)
}

for screen in 1920x1080:200:1280x960 800x600:100:640x480; do
  IFS=: read -r size percent picture <<<"$screen"
  serve "$size"
  # The path chosen here (the window surface, OpenGL being llvmpipe), and SDL's renderer as on a
  # GPU.
  for present in "" renderer; do
    echo "full screen on a $size server without a window manager${present:+ (renderer)}"
    start
    geometry_becomes "$size+0+0" || fail "$size: full screen is $(geometry), not the display"
    if halted_shot "$work/full.png" "$work/halted.png"; then
      shows_scaled "$work/full.png" "$work/halted.png" "$percent" "$size" ||
        fail "$size${present:+ ($present)}: the screen is not the whole picture at $picture, centred"
    fi
  done
  present=

  echo "F11 on a $size server, and keys after rapid F11s"
  start
  geometry_becomes "$size+0+0" || fail "$size: full screen is $(geometry), not the display"
  xdotool key F11
  w=${size%x*} h=${size#*x}
  windowed="640x480+$(((w - 640) / 2))+$(((h - 480) / 2))"
  geometry_becomes "$windowed" || fail "$size: F11 gave $(geometry), not $windowed"
  if halted_shot "$work/windowed.png" "$work/halted.png"; then
    convert "$work/windowed.png" -crop "$windowed" +repage "$work/window-only.png"
    shows_scaled "$work/window-only.png" "$work/halted.png" 100 640x480 ||
      fail "$size: the window does not show the picture at 1x"
  fi
  start
  # Forty switches, each of which once held the program for 0.1 s, then a key. Keys must still
  # come at once; seconds late they are not.
  mapfile -t switches < <(printf 'F11\n%.0s' $(seq 40))
  xdotool key --delay 5 "${switches[@]}"
  xdotool type q
  ended 20
  [[ $code == 0 ]] || fail "$size: q after forty F11s: '$code' within two seconds"
  [[ $code == running ]] && kill -9 "$pid" 2>/dev/null
  pid=
done

# A display smaller than the picture: out of full screen the window stays on it, no larger.
serve 480x360
echo "F11 on a 480x360 server keeps the window on the display"
start
geometry_becomes "480x360+0+0" || fail "480x360: full screen is $(geometry), not the display"
xdotool key F11
# The windowed place is the full screen's here, so the switch is given its time, then looked at.
sleep 1
[[ $(geometry) == "480x360+0+0" ]] || fail "480x360: F11 gave $(geometry), partly off the display"

# Raw RGB of a WIDTH x HEIGHT picture in, its half size out: each 2 x 2 block the colour that
# ranks first of those in it, the red arrow over the blue axes over the cyan bead over the light
# blue legends over white, yellow and green photons over any other colour over black.
shrink_by_blocks() {
  python3 -c '
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
rgb = sys.stdin.buffer.read()
first = [0xAA0000, 0x0000AA, 0x00AAAA, 0x5555FF, 0xFFFFFF, 0xFFFF55, 0x00AA00]
def rank(c):
    return 100 - first.index(c) if c in first else (0 if c == 0 else 1 + c % 50)
out = bytearray()
for by in range(h // 2):
    for bx in range(w // 2):
        best = 0
        for y in (2 * by, 2 * by + 1):
            for x in (2 * bx, 2 * bx + 1):
                p = 3 * (y * w + x)
                c = rgb[p] << 16 | rgb[p + 1] << 8 | rgb[p + 2]
                if rank(c) > rank(best):
                    best = c
        out += bytes((best >> 16, best >> 8 & 255, best & 255))
sys.stdout.buffer.write(out)
' "$1" "$2"
}

serve 800x600
for present in "" renderer; do
  echo "a window smaller than the picture shows all of it, shrunk${present:+ (renderer)}"
  start
  xdotool key F11
  geometry_becomes "640x480+80+60" || fail "F11 gave $(geometry)"
  xdotool windowsize "$window" 400 300
  geometry_becomes "400x300+80+60" || fail "the window did not take 400x300: $(geometry)"
  # Each 2 x 2 block as one pixel of its most telling colour, so that one-pixel lines survive:
  # 320 x 240 at 40, 30 in the window.
  if halted_shot "$work/small.png" "$work/halted.png"; then
    cmp -s <(convert "$work/small.png" -crop 320x240+120+90 +repage -depth 8 rgb:-) \
      <(convert "$work/halted.png" -depth 8 rgb:- | shrink_by_blocks 640 480) ||
      fail "the 400x300 window${present:+ ($present)} does not show the picture at half size"
  fi
done
present=

[[ $failures -eq 0 ]] && echo "all window checks passed"
exit $((failures > 0))
