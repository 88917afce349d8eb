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

if [[ -w /dev/full ]]; then
  expect 3 "could not be written" -- "$headless" --steps 5 --state /dev/full
fi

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
