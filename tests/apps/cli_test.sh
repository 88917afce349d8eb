#!/usr/bin/env bash
# The two programs as a shell meets them: exit codes, messages and output files.
# Usage: cli_test.sh HEADLESS [LIGHTTRAP]
set -uo pipefail
headless=$1
window=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect CODE PATTERN -- command...: the exit code, and a pattern the combined output must match.
expect() {
  local code=$1 pattern=$2
  shift 3
  local out
  out=$("$@" 2>&1 </dev/null)
  local got=$?
  [[ $got -eq $code ]] || fail "$* exited $got, not $code: ${out:0:300}"
  [[ -z $pattern || $out =~ $pattern ]] || fail "$* printed '${out:0:300}', not matching '$pattern'"
}

expect 2 "--steps N is required \(see --help\)" -- "$headless"
expect 2 "unknown argument '--frobnicate'" -- "$headless" --steps 5 --frobnicate
expect 2 "names no key" -- "$headless" --steps 5 --keys "0:Bogus"
expect 0 "usage: lighttrap-headless --steps N" -- "$headless" --help
expect 106 "^Runtime error 106" -- "$headless" --steps 100 --keys "0:r" --console 'abc\n'
expect 0 "" -- "$headless" --steps 100 --keys "0:r" --console '0.5\n'
# An output problem is exit 3, naming the file and why.
expect 3 "cannot write $work/missing/state.json: No such file or directory" -- \
  "$headless" --steps 5 --state "$work/missing/state.json"
# Two outputs on one file would corrupt it: refused, by what the names name.
touch "$work/same.json"
ln -s same.json "$work/link.json"
mkdir "$work/sub"
for pair in "--state $work/x --trace $work/x" "--state - --screen -" \
  "--state $work/x --trace $work/./x" "--screen $work/sub/../x --trace $work/x" \
  "--state $work/same.json --trace $work/link.json"; do
  # shellcheck disable=SC2086 # each pair is two options with their values
  expect 2 "both write" -- "$headless" --steps 5 $pair
done
[[ ! -e $work/x ]] || fail "a refused run wrote an output"
# Standard output redirected to a file is that file.
out=$("$headless" --steps 5 --state - --trace "$work/same.json" 2>&1 >"$work/same.json")
code=$?
[[ $code -eq 2 && $out =~ "both write" ]] || fail "--state - into the trace's file: $code $out"
expect 0 "" -- "$headless" --steps 5 --state /dev/null --trace /dev/null

# An output is replaced whole or not at all: until the run is complete only a temporary beside
# it is written, and whatever ends the run early removes the temporary.
out_dir=$work/out
mkdir "$out_dir"
good() {  # good NAME...: files in out/ holding a content of their own
  local name
  for name in "$@"; do printf 'good %s\n' "$name" >"$out_dir/$name"; done
}
unchanged() {  # unchanged NAME...: those files untouched, and nothing else in out/
  local name
  for name in "$@"; do
    [[ $(cat "$out_dir/$name") == "good $name" ]] || fail "$name was changed"
  done
  [[ $(ls -A "$out_dir" | sort) == $(printf '%s\n' "$@" | sort) ]] ||
    fail "out/ holds $(ls -A "$out_dir" | tr '\n' ' '), not only $*"
  rm -f "$out_dir"/* "$out_dir"/.[!.]*
}

good state.json
expect 3 "cannot write $work/missing/trace.csv: No such file or directory" -- \
  "$headless" --steps 5 --state "$out_dir/state.json" --trace "$work/missing/trace.csv"
unchanged state.json

if [[ -w /dev/full ]]; then
  good trace.csv
  expect 3 "cannot write /dev/full: No space left on device" -- \
    "$headless" --steps 5 --state /dev/full --trace "$out_dir/trace.csv"
  unchanged trace.csv
  good trace.csv
  msg=$("$headless" --steps 5 --state - --trace "$out_dir/trace.csv" 2>&1 >/dev/full)
  code=$?
  [[ $code -eq 3 && $msg =~ "cannot write standard output: No space left on device" ]] ||
    fail "--state - into /dev/full: $code $msg"
  unchanged trace.csv
fi

good trace.csv
# 2000 steps make a state of over 200 KB, more than the pipe and head's read can take, so the
# writer must meet the closed end whatever the timing.
"$headless" --steps 2000 --state - --trace "$out_dir/trace.csv" 2>"$work/pipe.err" | head -c 1 >/dev/null
code=${PIPESTATUS[0]}
[[ $code -eq 3 ]] && grep -q "cannot write standard output: Broken pipe" "$work/pipe.err" ||
  fail "--state - into a closed pipe: $code $(cat "$work/pipe.err")"
unchanged trace.csv

# A write that fails part way, here at a 16 KiB file size limit.
good state.json trace.csv
msg=$(ulimit -f 16 && "$headless" --steps 20000 --state "$out_dir/state.json" \
  --trace "$out_dir/trace.csv" 2>&1)
code=$?
[[ $code -eq 3 && $msg =~ "cannot write $out_dir/trace.csv: File too large" ]] ||
  fail "a trace past the file size limit: $code $msg"
unchanged state.json trace.csv

# A full disk: a small tmpfs, mounted where only this test sees it.
if [[ $(id -u) -eq 0 ]] && unshare -m true 2>/dev/null; then
  mkdir "$work/small"
  # shellcheck disable=SC2016 # expanded by the inner shell
  msg=$(unshare -m bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" || exit 99
    printf "good\n" >"$1/trace.csv"
    "$2" --steps 20000 --trace "$1/trace.csv" 2>&1
    echo "exit $?; holds $(cat "$1/trace.csv"); files $(ls -A "$1")"' - "$work/small" "$headless")
  code=$?
  if [[ $code -ne 99 ]]; then
    [[ $msg =~ "cannot write $work/small/trace.csv: No space left on device" &&
      $msg =~ "exit 3; holds good; files trace.csv"$ ]] || fail "a full disk: ${msg:0:300}"
  fi
fi

# Stopped by a signal, a long run exits 128 + its number and changes nothing.
stop_run() {  # stop_run SIGNAL CODE
  good state.json trace.csv
  env --default-signal=INT "$headless" --steps 100000000 --state "$out_dir/state.json" \
    --trace "$out_dir/trace.csv" 2>"$work/stop.err" &
  local pid=$! i
  # The run is under way once its trace temporary holds steps.
  for ((i = 0; i < 100; i++)); do
    [[ -n $(find "$out_dir" -name '.trace.csv.*' -size +0) ]] && break
    sleep 0.1
  done
  kill -"$1" "$pid"
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "SIG$1 did not stop the run"
  fi
  wait "$pid"
  local code=$?
  [[ $code -eq $2 ]] || fail "stopped by SIG$1: exit $code, not $2"
  grep -q "stopped by SIG$1; no output file was replaced" "$work/stop.err" ||
    fail "stopped by SIG$1: $(cat "$work/stop.err")"
  unchanged state.json trace.csv
}
stop_run INT 130
stop_run TERM 143

# A complete run replaces the file, through a link if the name is one, with the mode a new
# file gets.
good state.json
ln -s state.json "$out_dir/link.json"
(umask 027 && exec "$headless" --steps 5 --state "$out_dir/link.json") ||
  fail "writing through a link"
[[ -L $out_dir/link.json && $(head -c 15 "$out_dir/state.json") == '{"graphDriver":' ]] ||
  fail "the link's file was not replaced: $(ls -l "$out_dir")"
[[ $(stat -c %a "$out_dir/state.json") == 640 ]] ||
  fail "a replaced file under umask 027 has mode $(stat -c %a "$out_dir/state.json")"
[[ $(ls -A "$out_dir" | tr '\n' ' ') == "link.json state.json " ]] || fail "out/: $(ls -A "$out_dir")"

# "q" read at the first poll ends the run after its first step: one trace line and a header.
expect 0 "" -- "$headless" --steps 500 --keys "0:q" --trace "$work/trace.csv" --state "$work/state.json"
[[ $(wc -l <"$work/trace.csv") -eq 2 ]] || fail "trace of a one-step run: $(cat "$work/trace.csv")"
head -n 1 "$work/trace.csv" | grep -qx 'step,stepCount,beadX,beadY,targetX,targetY,crossingCount' ||
  fail "trace header"
grep -q '"lastKey":113,' <<<"$("$headless" --steps 500 --keys "0:Alt+F10" --state -)" ||
  fail "Alt+F10 leaves 113 in lastKey"
grep -q '"stepCount":1,' "$work/state.json" || fail "the run on q ends after one step"

expect 0 "" -- "$headless" --steps 40 --size 320x200 --screen "$work/screen.png"
[[ $(head -c 8 "$work/screen.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
  fail "the screen is not a PNG"

# A key script or console text past the kernel's 128 KiB limit on one argument comes from a
# file, or standard input, with the same grammar: the keys beyond the run change nothing.
"$headless" --steps 100 --keys "0:d 25:r" --console '0.5\n' --state "$work/short.json" </dev/null
{
  echo "0:d 25:r"
  for ((i = 0; i < 15000; i++)); do echo "1000000:z 1000000:Space"; done
} >"$work/long.keys"
{
  printf '%s' '0.5\n'
  for ((i = 0; i < 15000; i++)); do echo "0.25 is never read"; done
} >"$work/long.console"
(($(stat -c %s "$work/long.keys") > 131072 && $(stat -c %s "$work/long.console") > 131072)) ||
  fail "the long scripts are not long"
expect 0 "" -- "$headless" --steps 100 --keys-file "$work/long.keys" \
  --console-file "$work/long.console" --state "$work/long.json"
cmp -s "$work/short.json" "$work/long.json" || fail "--keys-file and --console-file"
"$headless" --steps 100 --keys-file - --console-file "$work/long.console" \
  --state "$work/stdin.json" <"$work/long.keys"
cmp -s "$work/short.json" "$work/stdin.json" || fail "--keys-file - reads standard input"
"$headless" --steps 100 --keys "0:d 25:r" --console-file - --state "$work/stdin.json" \
  <"$work/long.console"
cmp -s "$work/short.json" "$work/stdin.json" || fail "--console-file - reads standard input"
expect 2 "cannot read $work/none.keys: No such file or directory" -- \
  "$headless" --steps 5 --keys-file "$work/none.keys"

# The keyboard holds 16 keys, as a PC's does: a 17th typed before any is read is dropped.
# One key is read every 20 steps, so the 16th, read at step 300, ends the run there.
fifteen=$(printf '0:z %.0s' {1..15})
"$headless" --steps 400 --keys "$fifteen 0:q" --state "$work/q16.json" </dev/null
grep -q '"stepCount":301,' "$work/q16.json" || fail "q as the 16th key did not end the run"
"$headless" --steps 400 --keys "$fifteen 0:z 0:q" --state "$work/q17.json" </dev/null
grep -q '"stepCount":400,' "$work/q17.json" || fail "q as the 17th key was not dropped"

# Runs are deterministic: the same keys, the same state.
"$headless" --steps 3000 --keys "10:d 500:w 900:Right" --state "$work/a.json" </dev/null
"$headless" --steps 3000 --keys "10:d 500:w 900:Right" --state "$work/b.json" </dev/null
cmp -s "$work/a.json" "$work/b.json" || fail "two identical runs differ"

if [[ -n $window ]]; then
  expect 1 "BGI Error: Graphics not initialized \(use InitGraph\)" -- \
    env -u DISPLAY -u WAYLAND_DISPLAY "$window"
fi

[[ $failures -eq 0 ]] && echo "all command-line checks passed"
exit $((failures > 0))
