#!/usr/bin/env bash
# lighttrap-calibrate end to end: bad input fails with its exit code and leaves no output; the
# tool replaces only its own outputs and leaves nothing behind on a signal; the same arguments
# give the same summary with one thread and with several; the model's trap shows its known shape
# (odd force curve, rest at the focus, single beam's rest downstream); and the merge pools only
# complete, well-formed, distinct pieces.
set -uo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
# Directories made read-only below are made writable again, so that nothing is left behind.
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_exit() {  # CODE DESCRIPTION ARGS...
  local want=$1 what=$2
  shift 2
  # A refusal is at once; a run that should have been refused would take many minutes.
  timeout 120 "$tool" "$@" >"$work/stdout" 2>"$work/stderr"
  local got=$?
  [[ $got -eq $want ]] || fail "$what: exit $got, wanted $want"
  if [[ $want -ne 0 ]]; then
    [[ -s "$work/stderr" ]] || fail "$what: no message"
    grep -q "lighttrap-calibrate:" "$work/stderr" || fail "$what: message without the tool's name"
  fi
}

# Bad usage: 2, a message naming the option, and no output directory at all. Each row: the
# text the message must hold, then the arguments (--out $work/bad is added).
bad_usage=(
  "--frobnicate|--frobnicate"
  "runs backwards|--forces 0.1:0.01:-0.1"
  "positive step|--forces -0.1:0:0.1"
  "no values|--forces ,"
  "--forces: 'abc' is not a number|--forces 0.1,abc"
  "--forces: 'nan' is not a number|--forces 0,nan"
  "--forces: 'inf' is not a number|--forces inf"
  "more than 1000 values|--forces 0.01,0:1e-300:0.02"
  "more than 1000 values|--forces 0:1e-300:1"
  "more than 1000 values|--forces 0:0.01:4,-4:0.01:0,0:0.01:3"
  "--forces: 11 is not in the range -10 to 10|--forces 0,11"
  "--beams|--beams triple"
  "--ramp-rate: 'nan' is not a number|--ramp-rate nan"
  "--ramp-rate: 1e-10 is not in the range 1e-09 to 0.01|--ramp-rate 1e-10"
  "--ramp-limit: 'nan'|--ramp-limit nan"
  "--settle: '-1' is not a whole number|--settle -1"
  "--settle: '1.5' is not a whole number|--settle 1.5"
  "--steps: '9223372036854775808' is not in the range|--steps 9223372036854775808"
  "--steps: '18446744073709551617' is not in the range|--steps 18446744073709551617"
  "--steps: '100' is not in the range 1000 to|--steps 100"
  "--seed: '4294967296' is not in the range|--seed 4294967296"
  "--seed: '-1'|--seed -1"
  "--precision: 'nan'|--precision nan"
  "--precision: 0.9 is not in the range 0.001 to 0.5|--precision 0.9"
  "--beam-width: 'nan'|--beam-width nan"
  "--beam-width: -1 is not positive|--beam-width -1"
  "--fit-max-force: 'nan'|--fit-max-force nan"
  "--fit-max-force: 0 is not positive|--fit-max-force 0"
  "--beam-height: '201' is not in the range -200 to 200|--beam-height 201"
  "--width-presses: 1.5 is not a whole number|--width-presses 1.5"
  "--jobs: '0'|--jobs 0"
  "--block: '0'|--block 0"
  "--escape-ramps: '0'|--escape-ramps 0"
  "--drift-lag: 70000 is not below --steps 60000|--drift-lag 70000 --steps 60000"
  "--allan-min-tau: '-3'|--allan-min-tau -3"
  "steps --precision chose|--precision 0.5 --pilot-steps 1000 --settle 0 --drift-lag 1073741823"
  "--fit-range: 0.6 is not in the range 0 to 0.5|--fit-range 0.1:0.6"
  "--fit-range: the range '0.2:0.1' is empty|--fit-range 0.2:0.1"
  "--exclude: 'nan:1' is not a range|--exclude nan:1"
  "--beam-width and --width-presses do not go together|--beam-width 1 --width-presses 2"
  "--beam-width and --width-presses do not go together|--beam-width 1 --width-presses 0"
  "a list of --width-presses needs --plan|--width-presses -1,0,1"
  "--repeats needs --plan|--repeats 1"
  "--precision and --steps do not go together|--precision 0.1 --steps 5000"
  "--pilot-steps needs --precision|--pilot-steps 5000"
  "--sample-rate needs --input|--sample-rate 2"
  "--column needs --input|--column beadY"
  "--scale needs --input|--scale 0.1"
  "--input calibrates a recorded trace: --beams|--input trace.csv --beams single"
  "--input calibrates a recorded trace: --steps|--input trace.csv --steps 5000"
  "--input calibrates a recorded trace: --save-traces|--input trace.csv --save-traces"
  "--sample-rate: 0 is not positive|--input trace.csv --sample-rate 0"
  "--sample-rate: 5e-324 is below 1e-09|--input trace.csv --sample-rate 5e-324"
  "--sample-rate: 1e+16 is beyond 1e+15|--input trace.csv --sample-rate 1e16"
  "--forces: '+-0.01' is not a number|--forces +-0.01"
  "--merge pools finished outputs: --steps|--merge somewhere --steps 5000"
  "--plan sweeps the model's runs|--plan --input trace.csv"
  "--width-presses: 1 is listed twice|--plan --width-presses 1,1"
  "more than 100000 jobs|--plan --width-presses -10:1:10 --repeats 5000"
  "would pass 4294967295|--plan --seed 4294967295 --repeats 2"
)
for row in "${bad_usage[@]}"; do
  want=${row%%|*}
  read -r -a args <<<"${row#*|}"
  rm -rf "$work/bad"
  expect_exit 2 "${args[*]}" --out "$work/bad" "${args[@]}"
  grep -qF -- "$want" "$work/stderr" || fail "${args[*]}: no '$want' in: $(cat "$work/stderr")"
  [[ ! -e "$work/bad" ]] || fail "${args[*]}: a usage error left output"
done
expect_exit 2 "no --out"
expect_exit 2 "a newline in --out" --out "$work/a
b"
# An echoed bad token shows its control bytes as escapes, not raw.
expect_exit 2 "escape bytes" --out "$work/bad" --forces $'1\e[31m'
grep -qF '\x1b' "$work/stderr" && ! grep -q $'\e' "$work/stderr" ||
  fail "a control byte was echoed raw: $(cat -v "$work/stderr")"
expect_exit 0 "help" --help
for option in --forces --escape-ramps --fit-range --exclude --input --sample-rate --save-traces; do
  grep -q -- "$option" "$work/stdout" || fail "help does not list $option"
done
grep -q -- "--steps.*(default 262144)" "$work/stdout" || fail "help does not give the defaults"

# Recorded traces that lie, never end, or hold what a terminal would obey: exit 2 at once, a
# message that shows the bytes escaped, and no output. Each row: the message's text, the file
# (made by the python that follows), then more arguments.
python3 - "$work" <<'PY'
import math, random, struct, sys
work = sys.argv[1]
random.seed(5)
x, rows = 0.0, []
for _ in range(4096):
    x = 0.95 * x + random.gauss(0, 1)
    rows.append(x)
open(f"{work}/good.csv", "w").write("x\n" + "".join(f"{v!r}\n" for v in rows))
def npy(shape, values):
    header = "{'descr': '<f8', 'fortran_order': False, 'shape': %s, }" % shape
    header += " " * (-(10 + len(header) + 1) % 64) + "\n"
    return (b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode()
            + b"".join(struct.pack("<d", v) for v in values))
open(f"{work}/lying.npy", "wb").write(npy("(2147483648,)", [1.0] * 20))
open(f"{work}/claims.npy", "wb").write(npy("(100000000,)", [1.0] * 20))
open(f"{work}/long.npy", "wb").write(npy("(300,)", rows[:400]))
open(f"{work}/escapes.csv", "wb").write(b"x\n1\n\x1b[2J\x07" + b"9" * 200000 + b"\n")
open(f"{work}/twosigns.csv", "w").write("x\n1\n+-319\n")
open(f"{work}/twice.csv", "w").write("t,x,x\n0,1,2\n")
PY
mkdir "$work/folder"
bad_traces=(
  "line 1 is longer than 1 MiB|/dev/zero"
  "more than the 536870912 a trace may hold|$work/lying.npy"
  "ends after 20 of 100000000 values|$work/claims.npy"
  "data past its shape|$work/long.npy"
  '"\x1b[2J\x07999|'"$work/escapes.csv"
  '"+-319" is not a finite number|'"$work/twosigns.csv"
  "names the column \"x\" twice|$work/twice.csv"
  "a directory, not a trace file|$work/folder"
  "--drift-lag: 5000 is not below the trace's 4096 samples|$work/good.csv --drift-lag 5000"
  "--allan-min-tau: 4096 is not below|$work/good.csv --allan-min-tau 4096"
  "standard deviation (after --scale 1e-300)|$work/good.csv --scale 1e-300"
)
for row in "${bad_traces[@]}"; do
  want=${row%%|*}
  read -r -a args <<<"${row#*|}"
  rm -rf "$work/bad"
  expect_exit 2 "--input ${args[*]}" --out "$work/bad" --input "${args[@]}"
  grep -qF -- "$want" "$work/stderr" || fail "--input ${args[*]}: no '$want' in: $(cat -v "$work/stderr")"
  ! grep -q $'[\e\a]' "$work/stderr" || fail "--input ${args[*]}: a control byte echoed raw"
  [[ $(wc -c <"$work/stderr") -lt 400 ]] || fail "--input ${args[*]}: $(wc -c <"$work/stderr") bytes of message"
  ! compgen -G "$work/bad*" >/dev/null || fail "--input ${args[*]}: left $(echo "$work"/bad*)"
done
expect_exit 2 "--input ''" --input "" --out "$work/bad"
grep -qF -- "--input: an empty path names no trace" "$work/stderr" || fail "--input '': $(cat "$work/stderr")"
[[ ! -e "$work/bad" ]] || fail "--input '' left output"
# Standard input, as a pipe: the same calibration as from the file.
"$tool" --input "$work/good.csv" --out "$work/from-file" 2>"$work/stderr" || fail "good.csv: $(cat "$work/stderr")"
"$tool" --input - --out "$work/from-pipe" <"$work/good.csv" 2>"$work/stderr" || fail "--input -: $(cat "$work/stderr")"
python3 -c '
import json, sys
a, b = (json.load(open(f"{d}/summary.json")) for d in sys.argv[1:])
sys.exit(a["agreement"] != b["agreement"])' "$work/from-file" "$work/from-pipe" ||
  fail "--input - calibrates otherwise than the file"
# The analysis's date: now, or SOURCE_DATE_EPOCH's, so that a rerun writes the same bytes; a
# date that is no whole number of seconds is bad input and leaves nothing behind.
for run in 1 2; do
  SOURCE_DATE_EPOCH=1767312000 "$tool" --input "$work/good.csv" --out "$work/dated-$run" 2>"$work/stderr" ||
    fail "SOURCE_DATE_EPOCH: $(cat "$work/stderr")"
done
cmp -s "$work/dated-1/summary.json" "$work/dated-2/summary.json" || fail "a fixed date's reruns differ"
grep -qF '"analysedAt": "2026-01-02T00:00:00Z"' "$work/dated-1/summary.json" ||
  fail "SOURCE_DATE_EPOCH=1767312000: $(grep analysedAt "$work/dated-1/summary.json")"
grep -qE '"analysedAt": "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"' "$work/from-file/summary.json" ||
  fail "no date of the analysis: $(grep analysedAt "$work/from-file/summary.json")"
SOURCE_DATE_EPOCH=tomorrow expect_exit 2 "SOURCE_DATE_EPOCH=tomorrow" --input "$work/good.csv" --out "$work/bad"
grep -qF "SOURCE_DATE_EPOCH: the value is no whole number of seconds" "$work/stderr" && [[ ! -e "$work/bad" ]] ||
  fail "SOURCE_DATE_EPOCH=tomorrow: $(cat "$work/stderr")"
# A pipe without end or line end is stopped at the cap, not read until memory runs out.
yes 1 | tr -d '\n' | timeout 60 "$tool" --input - --out "$work/bad" 2>"$work/stderr"
got=${PIPESTATUS[2]}
[[ $got -eq 2 ]] && grep -q "standard input: line 1 is longer than 1 MiB" "$work/stderr" ||
  fail "an endless pipe: exit $got, $(cat "$work/stderr")"

# Memory that runs out, wherever it does (the trace, FFTW's plans, the figures' fonts): exit 3,
# or 128 + the signal for a fault in a library, and never an abort or a staging directory left.
# The limits step from what the tool needs to start up to past what the calibration takes.
python3 - "$work/prime.npy" <<'PY'
import random, struct, sys
n = 524287  # a prime length, whose transforms take FFTW the most memory
random.seed(2)
x, values = 0.0, []
for _ in range(n):
    x = 0.9 * x + random.gauss(0, 1)
    values.append(x)
header = "{'descr': '<f8', 'fortran_order': False, 'shape': (%d,), }" % n
header += " " * (-(10 + len(header) + 1) % 64) + "\n"
open(sys.argv[1], "wb").write(b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) +
                              header.encode() + struct.pack("<%dd" % n, *values))
PY
low=1000 high=1000000
while ((high - low > 1000)); do
  mid=$(((low + high) / 2))
  if (ulimit -v $mid && "$tool" --help >/dev/null 2>&1); then high=$mid; else low=$mid; fi
done
# AddressSanitizer's shadow memory cannot start under any such limit: there is nothing to try.
if (ulimit -v $high && "$tool" --help >/dev/null 2>&1); then
  exec 3>&2 2>/dev/null  # the shell's own word on a child's fault is no failure
  codes=()
  for step in $(seq 0 30); do
    rm -rf "$work"/mem*
    (ulimit -v $((high + step * 8192)) && exec "$tool" --input "$work/prime.npy" --out "$work/mem") \
      >/dev/null 2>"$work/stderr"
    got=$?
    codes+=("$got")
    [[ $got -eq 0 || $got -eq 3 || $got -eq 139 ]] ||
      fail "memory limit +$((step * 8)) MiB: exit $got, $(head -c 300 "$work/stderr")"
    ! compgen -G "$work/mem.partial-*" >/dev/null ||
      fail "memory limit +$((step * 8)) MiB left a staging directory"
  done
  exec 2>&3 3>&-
  [[ " ${codes[*]} " == *" 3 "* && " ${codes[*]} " == *" 0 "* ]] ||
    fail "the memory limits did not span a failure and a success: ${codes[*]}"
fi

# A stdout that refuses the text is exit 3, never a silent truncated plan.
plan_args=(--plan --width-presses -10:1:10 --repeats 200 --out "$work/sweepdir")
for target in "help|--help" "plan|${plan_args[*]}"; do
  read -r -a args <<<"${target#*|}"
  "$tool" "${args[@]}" >/dev/full 2>"$work/stderr"
  got=$?
  [[ $got -eq 3 ]] || fail "${target%%|*} to /dev/full: exit $got, wanted 3"
  grep -q "cannot write standard output: No space left on device" "$work/stderr" ||
    fail "${target%%|*} to /dev/full: no message"
done
# 4200 lines are more than a pipe holds, so the reader's end is closed while the tool writes.
"$tool" "${plan_args[@]}" 2>"$work/stderr" | head -c 100 >/dev/null
got=${PIPESTATUS[0]}
[[ $got -eq 3 ]] || fail "plan to a closed pipe: exit $got, wanted 3"
grep -q "cannot write standard output: Broken pipe" "$work/stderr" ||
  fail "plan to a closed pipe: no message"

# Unwritable output: 3, before any run, and nothing left beside it.
mkdir "$work/locked" && chmod a-w "$work/locked"
if [[ $(id -u) -ne 0 ]]; then
  expect_exit 3 "unwritable --out" --out "$work/locked/cal" --steps 1000 --settle 0
fi
expect_exit 3 "--out under a file" --out "$work/stdout/cal" --steps 1000 --settle 0
touch "$work/plainfile"
expect_exit 3 "--out is a file" --out "$work/plainfile" --steps 1000 --settle 0
[[ -f "$work/plainfile" ]] || fail "the file in the way was touched"

# --out is replaced only when it is empty or an earlier output of the tool: anything else stays
# as it was, and the refusal comes before any run. A run of these --steps lasts minutes, longer
# than the bound of every command that should refuse it, yet ends by itself.
long_run=(--forces 0 --steps 50000000 --settle 0 --escape-ramps 1 --ramp-rate 0.01)
bounded() { timeout 60 "$@"; }
mkdir -p "$work/project/src" && echo keep >"$work/project/src/main.c"
mkdir "$work/other" && echo '{"tool": "something else"}' >"$work/other/summary.json"
ln -s "$work/nowhere/cal" "$work/dangling"
refused_out=(
  "2|$work/project|$work/project holds files that are not a calibration's output"
  "2|$work/other|$work/other holds files that are not a calibration's output"
  "3|$work/dangling|$work/dangling is a link to $work/nowhere/cal, which does not exist"
)
for row in "${refused_out[@]}"; do
  IFS='|' read -r code dir want <<<"$row"
  expect_exit "$code" "--out $dir" --out "$dir" "${long_run[@]}"
  grep -qF "$want" "$work/stderr" || fail "--out $dir: no '$want' in: $(cat "$work/stderr")"
done
[[ $(cat "$work/project/src/main.c") == keep ]] || fail "the project tree was touched"
[[ -L "$work/dangling" && ! -e "$work/nowhere" ]] || fail "the dangling link was changed"
ls -d "$work"/*.partial-* >/dev/null 2>&1 && fail "a refused --out left a staging directory"

# A signal removes the staging directory and ends the tool with 128 + the signal; a hangup the
# tool was started ignoring (nohup) stays ignored.
stop_run() {  # SIGNAL [ignored|later]: starts a long run, sends SIGNAL once it has staged
  rm -rf "$work/sig"
  if [[ ${2:-} == ignored ]]; then
    (trap '' "$1" && exec "$tool" "${long_run[@]}" --out "$work/sig" 2>/dev/null) &
  else
    env --default-signal "$tool" "${long_run[@]}" --out "$work/sig" 2>/dev/null &
  fi
  pid=$!
  for _ in $(seq 200); do
    compgen -G "$work/sig.partial-*" >/dev/null && break
    sleep 0.05
  done
  [[ ${2:-} == later ]] || kill -s "$1" "$pid"
}
for sig in INT TERM HUP; do
  stop_run "$sig"
  wait "$pid"
  got=$?
  want=$((128 + $(kill -l "$sig")))
  [[ $got -eq $want ]] || fail "SIG$sig: exit $got, wanted $want"
  ! compgen -G "$work/sig*" >/dev/null || fail "SIG$sig left $(echo "$work"/sig*)"
done
# A library that gives up (FFTW aborts, GLib traps, an unchecked allocation faults) takes the
# staging directory with it: abort and trap are exit 3, a fault keeps its signal. Only what the
# tool writes goes; anything else put there stays, with the directory. Each row: the signal,
# the exit code, what is put into the staging directory, what must be left of it.
mid_run_failures=(
  "ABRT|3||"
  "TRAP|3|summary.json traces/level-0.csv traces/index.csv|"
  "SEGV|139|summary.json force.png|"
  "ABRT|3|summary.json notes.txt traces/level-1.csv traces/mine.dat|notes.txt traces/mine.dat"
)
# AddressSanitizer reports a fault through its own handler.
grep -qa -e __asan_init -e libasan "$tool" && mid_run_failures=("${mid_run_failures[@]:0:2}" "${mid_run_failures[3]}")
exec 3>&2 2>/dev/null  # the shell's own word on a child's fault is no failure
for row in "${mid_run_failures[@]}"; do
  IFS='|' read -r sig want put left <<<"$row"
  stop_run "$sig" later
  staging=$(compgen -G "$work/sig.partial-*" | head -1)
  for file in $put; do
    mkdir -p "$(dirname "$staging/$file")" && echo mine >"$staging/$file"
  done
  kill -s "$sig" "$pid"
  wait "$pid"
  got=$?
  [[ $got -eq $want ]] || fail "SIG$sig mid-run: exit $got, wanted $want"
  found=$(cd "$staging" 2>/dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
  [[ "$found" == "$(tr ' ' '\n' <<<"$left" | sed '/^$/d' | sort | tr '\n' ' ')" ]] ||
    fail "SIG$sig mid-run with '$put': left '$found', wanted '$left'"
  [[ -n $left || ! -e $staging ]] || fail "SIG$sig mid-run: the staging directory is left"
  rm -rf "$work"/sig*
done
exec 2>&3 3>&-
stop_run HUP ignored
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "a hangup ignored at start stopped the tool"
kill -s TERM "$pid"
wait "$pid"

# A short calibration, with one thread and with three: the same summary, bit for bit.
short=(--forces -0.01:0.01:0.01 --steps 60000 --settle 10000 --ramp-rate 4e-5 --ramp-limit 0.4)
mkdir "$work/one"  # an empty directory is taken as --out
expect_exit 0 "short run, 1 thread" "${short[@]}" --jobs 1 --out "$work/one"
expect_exit 0 "short run, 3 threads" "${short[@]}" --jobs 3 --out "$work/three"
cmp -s "$work/one/summary.json" "$work/three/summary.json" ||
  fail "summary.json differs between 1 and 3 threads"
cmp -s "$work/one/force.csv" "$work/three/force.csv" || fail "force.csv differs between threads"
for f in summary.json summary.txt force.csv spectrum.csv histogram.csv force.svg force.png \
  spectrum.svg spectrum.png potential.svg potential.png calibration.png; do
  [[ -s "$work/one/$f" ]] || fail "missing output $f"
done
ls -d "$work"/*.partial-* >/dev/null 2>&1 && fail "a staging directory was left behind"
# Replacing an existing output: whole, with nothing of the old one left (here a trace of an
# earlier run with --save-traces); through a link, the directory it points to is replaced and the
# link stays.
mkdir "$work/one/traces" && touch "$work/one/traces/level-7.csv"
ln -s "$work/one" "$work/one-link"
expect_exit 0 "rerun through a link" "${short[@]}" --jobs 2 --out "$work/one-link"
[[ ! -e "$work/one/traces" ]] || fail "the old output was not replaced whole"
[[ -L "$work/one-link" ]] || fail "the link to the output was replaced"
cmp -s "$work/one/summary.json" "$work/three/summary.json" || fail "a rerun differs"
# The recorded trace being read lies inside --out: replacing the output would delete it.
expect_exit 2 "--input inside --out" --input "$work/one/force.csv" --out "$work/one"
grep -q "overlap" "$work/stderr" && [[ -f "$work/one/force.csv" ]] || fail "--input inside --out"
# A recorded trace that cannot be read is bad input (2), and leaves no output behind.
printf 'beadX\n1\nfrob\n' >"$work/unreadable.csv"
expect_exit 2 "a malformed --input" --input "$work/unreadable.csv" --out "$work/from-bad-trace"
grep -q "unreadable.csv" "$work/stderr" && [[ ! -e "$work/from-bad-trace" ]] ||
  fail "a malformed --input: no message naming it, or an output left"
# An instrument's recording refused for what it names: 2, the reason, and no output. Each row:
# the text the message must hold, then the arguments.
{
  echo "x,y,stage"
  for i in $(seq 300); do echo "$((i % 7)),$((i % 5)),$((i % 3))"; done
} >"$work/xy.csv"
recording_refusals=(
  "the column 'x' is named twice|--column x,y,x"
  "no column \"q\"|--column x,q"
  "not an HDF5 file (--dataset reads HDF5 only)|--dataset /x"
  "--drive-frequency and --drive-amplitude go together|--drive-frequency 3"
  "--drive-column: stage is also a position --column|--column x,stage --drive-column stage"
)
for row in "${recording_refusals[@]}"; do
  read -ra args <<<"${row#*|}"
  expect_exit 2 "${args[*]}" --input "$work/xy.csv" --out "$work/bad-recording" "${args[@]}"
  grep -qF -- "${row%%|*}" "$work/stderr" && [[ ! -e "$work/bad-recording" ]] ||
    fail "${args[*]}: no message '${row%%|*}' ($(cat "$work/stderr")), or an output left"
done
# "." names the directory itself: an earlier output is replaced, anything else refused.
(cd "$work/project" && bounded "$tool" "${long_run[@]}" --out . 2>"$work/stderr")
got=$?
[[ $got -eq 2 && -f "$work/project/src/main.c" ]] || fail "--out . in a project: exit $got"
# Another seed is another run; the output directory and its files take the umask.
(umask 027 && "$tool" "${short[@]}" --seed 2 --out "$work/seed2") || fail "the run with seed 2"
cmp -s "$work/one/summary.json" "$work/seed2/summary.json" && fail "--seed changed nothing"
[[ $(stat -c %a "$work/seed2") == 750 && $(stat -c %a "$work/seed2/summary.json") == 640 ]] ||
  fail "under umask 027: $(stat -c %a "$work/seed2") and $(stat -c %a "$work/seed2/summary.json")"

# An output that cannot be written (here past the file size limit) is named where the user
# will look for it, not in the staging directory, which is gone; and nothing is left.
(ulimit -f 100 && trap '' XFSZ && exec "$tool" "${short[@]}" --escape-ramps 1 --out "$work/fsz") \
  2>"$work/stderr"
got=$?
[[ $got -eq 3 ]] && grep -q "cannot write $work/fsz/.*: File too large" "$work/stderr" && ! grep -q partial "$work/stderr" ||
  fail "a file past the size limit: exit $got, $(cat "$work/stderr")"
! compgen -G "$work/fsz*" >/dev/null || fail "a failed write left $(echo "$work"/fsz*)"

# The model: checks on summary.json with python's json module.
check() {  # DIR PYTHON-EXPRESSIONS...
  local dir=$1
  shift
  python3 - "$dir/summary.json" "$@" <<'PY' || fail "checks on $dir"
import json, sys
s = json.load(open(sys.argv[1]))
levels = s["forceCurve"]["levels"]
ok = True
for expr in sys.argv[2:]:
    if not eval(expr):
        print("  false:", expr)
        ok = False
sys.exit(0 if ok else 1)
PY
}
# The zero level's force is the state's replacement of an exact zero, reported as held.
check "$work/one" 'levels[1]["requested"] == 0' 'abs(levels[1]["forceX"] - 1e-5) < 1e-12' \
  'levels[0]["forceX"] == -0.01 or abs(levels[0]["forceX"] + 0.01) < 1e-12'
# Dual beams: the rest point at the focus, and the curve odd about it.
check "$work/one" \
  'abs(s["jitter"]["x"]["mean"]) < 3 * s["jitter"]["x"]["standardError"]' \
  'abs(s["jitter"]["y"]["mean"]) < 3 * s["jitter"]["y"]["standardError"]' \
  '(lambda a, b, z: abs((a["mean"] - z["mean"]) + (b["mean"] - z["mean"])) < 3 * (a["standardError"]**2 + b["standardError"]**2 + 4 * z["standardError"]**2) ** 0.5)(levels[0]["x"], levels[2]["x"], levels[1]["x"])' \
  'levels[0]["x"]["mean"] > levels[1]["x"]["mean"] > levels[2]["x"]["mean"]' \
  'all(r["escaped"] for d in s["escape"]["directions"] for r in d["ramps"])' \
  'sorted(d["ramps"][0]["way"] for d in s["escape"]["directions"]) == ["+x", "-x"]'
# A transverse push, dual beams: odd in y as well.
expect_exit 0 "y axis" --axis y --forces -0.05,0,0.05 --steps 40000 --settle 5000 \
  --ramp-rate 4e-5 --ramp-limit 0.5 --out "$work/y"
check "$work/y" \
  '(lambda a, b, z: abs((a["mean"] - z["mean"]) + (b["mean"] - z["mean"])) < 3 * (a["standardError"]**2 + b["standardError"]**2 + 4 * z["standardError"]**2) ** 0.5)(levels[0]["y"], levels[2]["y"], levels[1]["y"])' \
  'levels[0]["y"]["mean"] > levels[1]["y"]["mean"] > levels[2]["y"]["mean"]' \
  'abs(levels[1]["forceY"] - 1e-5) < 1e-12'
# A single beam pushes the bead past the focus, along the beam.
expect_exit 0 "single beam" --beams single --forces 0,0.01 --steps 40000 --settle 10000 \
  --ramp-rate 4e-5 --ramp-limit 0.4 --out "$work/single"
check "$work/single" \
  's["jitter"]["x"]["mean"] > 10 * s["jitter"]["x"]["standardError"] + 10' \
  'abs(s["jitter"]["y"]["mean"]) < 3 * s["jitter"]["y"]["standardError"] + 1' \
  's["forceCurve"]["fit"]["valid"]'

# The plan: one command per width and seed, which run as printed; the merge pools them.
"$tool" --plan --width-presses -1,1 --repeats 2 --seed 5 "${short[@]}" --out "$work/sweep" \
  >"$work/plan" || fail "--plan failed"
[[ $(wc -l <"$work/plan") -eq 4 ]] || fail "the plan has $(wc -l <"$work/plan") jobs, wanted 4"
grep -q -- "--width-presses -1 .*--seed 6 .*--out $work/sweep/w-1-s6" "$work/plan" ||
  fail "the plan lacks the job for -1 presses and seed 6"
# The plan shows each number as written, not in the digits of its nearest double.
written=$("$tool" --plan --forces -0.025,0.005 --ramp-rate 4e-5 --beam-width 0.3 --out "$work/p")
for want in "--forces -0.025,0.005 " "--ramp-rate 4e-05 " "--beam-width 0.3 "; do
  [[ $written == *"$want"* ]] || fail "the plan does not show '$want': $written"
done
bash "$work/plan" || fail "planned jobs failed"
# The merge orders groups by their values and seeds by number, whatever order they were named in.
expect_exit 0 "merge in reverse" --merge "$work"/sweep/w1-s6 "$work"/sweep/w1-s5 \
  "$work"/sweep/w-1-s6 "$work"/sweep/w-1-s5 --out "$work/reversed"
python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
got = [(g["setup"]["widthPresses"], g["seeds"]) for g in m["groups"]]
assert got == [(-1, [5, 6]), (1, [5, 6])], got
' "$work/reversed/summary.json" || fail "the merge did not order groups and seeds by number"
[[ $(cut -d, -f1,3,8 "$work/reversed/calibrations.csv" | sed -n '2p;$p' | tr '\n' ' ') == "0,-1,5 1,1,6 " ]] ||
  fail "calibrations.csv is not in order: $(cut -d, -f1,3,8 "$work/reversed/calibrations.csv" | head -3)"
expect_exit 0 "merge" --merge "$work/sweep/w-1-s5" "$work/sweep/w-1-s6" --out "$work/merged"
python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
assert m["merged"] == 2 and len(m["groups"]) == 1 and m["groups"][0]["seeds"] == [5, 6], m
' "$work/merged/summary.json" || fail "the merge did not pool two seeds of one setup"
expect_exit 2 "merge of a missing directory" --merge "$work/nowhere" --out "$work/merged2"
grep -qF "$work/nowhere: No such file or directory" "$work/stderr" || fail "missing piece: $(cat "$work/stderr")"
[[ ! -e "$work/merged2" ]] || fail "a failed merge left output"

# An --out that is, holds or lies inside a merge input would delete it.
s5=$work/sweep/w-1-s5 s6=$work/sweep/w-1-s6
for out in "$s5" "$work/sweep" "$s5/inner" "$work/sweep/../sweep/w-1-s6/"; do
  expect_exit 2 "merge into $out" --merge "$s5" "$s6" --out "$out"
  grep -q "overlap" "$work/stderr" || fail "merge into $out: $(cat "$work/stderr")"
done
[[ -f $s5/summary.json && -f $s6/summary.json && ! -e $s5/inner ]] || fail "a merge input was touched"

# Pieces the merge cannot pool honestly: each a copy of a real piece, edited. Each row: the
# piece's name, the Python that edits its summary s (or a shell command on its directory d),
# and what the message must name.
piece() {  # NAME PYTHON: a copy of s5 with its summary edited
  rm -rf "$work/pieces/$1" && mkdir -p "$work/pieces" && cp -r "$s5" "$work/pieces/$1"
  python3 - "$work/pieces/$1/summary.json" "$2" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
exec(sys.argv[2])
json.dump(s, open(sys.argv[1], "w"))
PY
}
bad_pieces=(
  'no-agreement|del s["agreement"]|summary.json: agreement: missing'
  'empty-entry|s["agreement"] = [{}]|summary.json: agreement[0].method: missing'
  'text-value|s["agreement"][1]["stiffness"]["value"] = "big"|summary.json: agreement[1].stiffness.value: a number or null, not a string'
  'no-setup|del s["setup"]|summary.json: setup: missing'
  'fraction-seed|s["setup"]["seed"] = 5.5|summary.json: setup.seed: not a whole number'
  'edited-seed|s["setup"]["seed"] = 9|summary.json: setup.seed: does not match the --seed'
  'twice-method|s["agreement"].append(s["agreement"][0])|a second time'
  'other-tool|s["tool"] = "other"|summary.json: tool: not a lighttrap-calibrate summary'
  'array|s = [s]|summary.json: the summary: an object, not an array'
)
for row in "${bad_pieces[@]}"; do
  IFS='|' read -r name edit want <<<"$row"
  piece "$name" "$edit"
  expect_exit 2 "merge of $name" --merge "$s6" "$work/pieces/$name" --out "$work/merged3"
  grep -qF "$work/pieces/$name/$want" "$work/stderr" ||
    grep -qF "$want" "$work/stderr" || fail "merge of $name: no '$want' in: $(cat "$work/stderr")"
done
piece not-json '' && echo '{"tool": ' >"$work/pieces/not-json/summary.json"
piece dir-summary '' && rm "$work/pieces/dir-summary/summary.json" &&
  mkdir "$work/pieces/dir-summary/summary.json"
for row in "not-json|summary.json: not JSON (at byte" "dir-summary|summary.json: not a regular file"; do
  IFS='|' read -r name want <<<"$row"
  expect_exit 2 "merge of $name" --merge "$s6" "$work/pieces/$name" --out "$work/merged3"
  grep -qF "$work/pieces/$name$want" "$work/stderr" || grep -qF "$work/pieces/$name/$want" "$work/stderr" ||
    fail "merge of $name: no '$want' in: $(cat "$work/stderr")"
done
[[ ! -e "$work/merged3" ]] || fail "a refused merge left output"
# The same calibration twice (or a copy of it) would shrink the error by the square root of 2.
cp -r "$s5" "$work/pieces/copy"
for pair in "$s5 $s5" "$s5 $work/pieces/copy"; do
  read -r -a dirs <<<"$pair"
  expect_exit 2 "merge of one calibration twice" --merge "${dirs[@]}" --out "$work/merged3"
  grep -q "are one calibration .*count it twice" "$work/stderr" || fail "duplicate: $(cat "$work/stderr")"
done
# A piece of another plan is kept apart, and the merge says why.
piece longer 'i = s["arguments"].index("--steps"); s["arguments"][i + 1] = "90000"'
expect_exit 0 "merge of two plans" --merge "$s5" "$s6" "$work/pieces/longer" --out "$work/merged4"
grep -q "kept apart: they differ in --steps" "$work/stderr" || fail "no note on the plans: $(cat "$work/stderr")"
python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
assert [g["seeds"] for g in m["groups"]] == [[5, 6], [5]], m["groups"]
' "$work/merged4/summary.json" || fail "the plans were not kept apart"
# A merged output is an output of the tool: a later merge replaces it, but never pools it.
expect_exit 0 "merge over a merge" --merge "$s5" "$s6" --out "$work/merged4"
expect_exit 2 "merge of a merge" --merge "$work/merged" "$s5" --out "$work/merged5"
grep -q "a merged summary" "$work/stderr" || fail "merge of a merge: $(cat "$work/stderr")"

# The real reason of a failure, as another user than the owner: a permission is not "No such
# file", and an old output that cannot be removed is reported (the new one is in place). Only
# root can make a file another user cannot read.
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: the checks of unreadable pieces need root (run as $(id -un))"
else
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  mkdir "$work/user" && cp -r "$s5" "$work/user/out" && cp -r "$s6" "$work/user/secret"
  mkdir "$work/user/out/traces" && touch "$work/user/out/traces/level-0.csv"
  chmod 755 "$work"
  chown -R nobody "$work/user" && chown root "$work/user/out/traces" \
    "$work/user/secret/summary.json"
  chmod 600 "$work/user/secret/summary.json"
  chmod 555 "$work/user/out/traces"
  "${as_user[@]}" timeout 60 "$tool" --merge "$work/user/secret" --out "$work/user/m" 2>"$work/stderr"
  got=$?
  [[ $got -eq 2 ]] && grep -qF "cannot read $work/user/secret/summary.json: Permission denied" "$work/stderr" ||
    fail "unreadable piece: exit $got, $(cat "$work/stderr")"
  "${as_user[@]}" timeout 60 "$tool" --merge "$s5" "$s6" --out "$work/user/out" 2>"$work/stderr"
  got=$?
  [[ $got -eq 3 ]] && grep -q "$work/user/out is written, but its old output, moved to .*, could not be removed: Permission denied" "$work/stderr" ||
    fail "a failed removal: exit $got, $(cat "$work/stderr")"
  [[ -f "$work/user/out/calibrations.csv" ]] || fail "the merge is not in place after a failed removal"
  # An earlier output whose summary cannot be read is neither replaced nor called foreign.
  chmod 600 "$work/user/secret/summary.json"
  "${as_user[@]}" timeout 60 "$tool" "${long_run[@]}" --out "$work/user/secret" 2>"$work/stderr"
  got=$?
  [[ $got -eq 3 ]] && grep -qF "cannot read $work/user/secret/summary.json: Permission denied" "$work/stderr" ||
    fail "an unreadable earlier output: exit $got, $(cat "$work/stderr")"
  chmod -R u+w "$work/user"
fi

# What --out may hold: nothing but the names the tool writes, each the kind of file it writes.
# Each row: what is added to a copy of an earlier output (a shell command in its directory), then
# what the refusal must name. Every file stays as it was.
foreign_rows=(
  'echo mine >notes.txt|(notes.txt)'
  'mkdir data && echo mine >data/run.dat|(data/)'
  'echo mine >traces/mine.txt|(traces/mine.txt)'
  'mkdir traces/deeper|(traces/deeper/)'
  'echo mine >../mine.json && rm summary.txt && ln -s ../mine.json summary.txt|(summary.txt)'
  'rm force.csv && mkdir force.csv && echo mine >force.csv/x|(force.csv/)'
  'rm summary.json|(no summary.json)'
  'for f in a b c d e f g; do echo mine >$f; done|(a, b, c, d, e and 2 more)'
)
for row in "${foreign_rows[@]}"; do
  IFS='|' read -r setup want <<<"$row"
  rm -rf "$work/copy" "$work/mine.json" && cp -r "$s5" "$work/copy" && mkdir -p "$work/copy/traces" &&
    touch "$work/copy/traces/index.csv"
  (cd "$work/copy" && eval "$setup")
  before=$(cd "$work" && find copy mine.json -printf '%p %s %y\n' 2>/dev/null | sort)
  for run in "merge|--merge $s5 $s6" "model|${long_run[*]}"; do
    read -r -a args <<<"${run#*|}"
    expect_exit 2 "${run%%|*} into a copy with '$setup'" "${args[@]}" --out "$work/copy"
    grep -qF "$work/copy holds files that are not a calibration's output $want" "$work/stderr" ||
      fail "'$setup': no '$want' in: $(cat "$work/stderr")"
  done
  [[ $(cd "$work" && find copy mine.json -printf '%p %s %y\n' 2>/dev/null | sort) == "$before" ]] ||
    fail "'$setup': the directory was changed"
done
! compgen -G "$work/copy.partial-*" >/dev/null || fail "a refused --out left a staging directory"
# Its own names only, traces included: replaced whole.
rm -rf "$work/copy" && cp -r "$s5" "$work/copy" && mkdir "$work/copy/traces" &&
  touch "$work/copy/traces/index.csv" "$work/copy/traces/level-12.csv"
expect_exit 0 "merge over an output with traces" --merge "$s5" "$s6" --out "$work/copy"
[[ -f "$work/copy/calibrations.csv" && ! -e "$work/copy/traces" ]] || fail "the output with traces was not replaced whole"

# Runs held while staged: a recorded trace read from a pipe holds the run after its output is
# staged, until the pipe is fed. What appears at --out meanwhile is left as it is.
python3 -c '
import random
random.seed(1)
x = 0
print("x")
for _ in range(4096):
    x = 0.9 * x + random.gauss(0, 1)
    print(x)' >"$work/trace.csv"
held() {  # NAME OUT: starts the run NAME into OUT, held until feed NAME; staged_NAME its staging
  local before now
  before=$(compgen -G "$2.partial-*" | sort)
  rm -f "$work/$1.fifo" && mkfifo "$work/$1.fifo"
  "$tool" --input "$work/$1.fifo" --out "$2" >/dev/null 2>"$work/$1.err" &
  eval "pid_$1=\$!"
  # It opens the pipe, and waits there, after staging.
  for _ in $(seq 600); do
    now=$(compgen -G "$2.partial-*" | sort | comm -13 <(echo "$before") -)
    [[ -n $now ]] && eval "staged_$1=\$now" && return
    sleep 0.05
  done
  fail "the run $1 was never staged"
}
feed() {  # NAME: lets the run go on and waits for its end; its exit status in $got
  # Bounded: a run that ended before it read would leave the pipe without a reader.
  timeout 60 bash -c 'cat "$1" >"$2"' _ "$work/trace.csv" "$work/$1.fifo"
  wait "$(eval echo "\$pid_$1")"
  got=$?
}
# Each row: what stands at --out when the run starts, what happens to it while it runs, the exit
# wanted and what the message must hold. "keep" files must be there after.
race_rows=(
  'none|mkdir race && echo mine >race/keep|3|was written by another run (or changed)'
  'none|cp -r "$s5" race|3|was written by another run (or changed)'
  'output|rm -rf race && cp -r "$s6" race|3|was written by another run (or changed)'
  'output|echo mine >race/keep|2|holds files that are not a calibration'\''s output (keep)'
  'output|rm -rf race|0|'
  'output||0|'
)
for row in "${race_rows[@]}"; do
  IFS='|' read -r start change code want <<<"$row"
  rm -rf "$work/race" "$work"/race.partial-*
  [[ $start == output ]] && cp -r "$s5" "$work/race"
  held r "$work/race"
  (cd "$work" && eval "$change")
  feed r
  [[ $got -eq $code ]] || fail "'$change' during the run: exit $got, wanted $code: $(cat "$work/r.err")"
  [[ -z $want ]] || grep -qF "$want" "$work/r.err" || fail "'$change': no '$want' in: $(cat "$work/r.err")"
  [[ $change != *keep* || $(cat "$work/race/keep" 2>/dev/null) == mine ]] || fail "'$change': the user's file is gone"
  [[ $code -ne 0 ]] || grep -q '"tool": "lighttrap-calibrate"' "$work/race/summary.json" || fail "'$change': no output"
  ! compgen -G "$work/race.partial-*" >/dev/null || fail "'$change' left $(echo "$work"/race.partial-*)"
done
# Two runs into one --out at once: the first to finish writes it, the other says so.
rm -rf "$work/race"
held first "$work/race"
held second "$work/race"
feed first
[[ $got -eq 0 ]] || fail "the first of two runs: exit $got: $(cat "$work/first.err")"
feed second
[[ $got -eq 3 ]] && grep -q "was written by another run" "$work/second.err" ||
  fail "the second of two runs: exit $got: $(cat "$work/second.err")"
! compgen -G "$work/race.partial-*" >/dev/null || fail "two runs left $(echo "$work"/race.partial-*)"

# A run killed outright leaves its staging directory: a merge skips it, naming it, and the next
# run into that --out clears it; a staging directory of a live run, or one holding a user's file,
# stays.
rm -rf "$work/race" "$work/killed" && mkdir -p "$work/killed"
cp -r "$s5" "$s6" "$work/killed/"
held k "$work/killed/out"
kill -KILL "$pid_k" && wait "$pid_k" 2>/dev/null
stale=$(compgen -G "$work/killed/out.partial-*")
[[ -n $stale ]] || fail "a killed run left no staging directory to test with"
cp -r "$s5" "$work/killed/unfinished" && rm "$work/killed/unfinished/.complete"
# An old output waiting in a staging directory to be removed (killed then) is complete, and a
# copy of another piece.
cp -r "$s5" "$work/killed/out.partial-Old123"
expect_exit 0 "merge over a killed run's leftovers" --merge "$work/killed"/*/ --out "$work/killed-merge"
for skipped in "$stale/" "$work/killed/unfinished/" "$work/killed/out.partial-Old123/"; do
  grep -qF "skipped $skipped: not a complete output" "$work/stderr" || fail "no skip of $skipped: $(cat "$work/stderr")"
done
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))["merged"] == 2' \
  "$work/killed-merge/summary.json" || fail "the merge did not pool the two complete pieces"
expect_exit 2 "a merge of nothing complete" --merge "$work/killed/unfinished" --out "$work/nothing"
grep -q "no complete output to merge" "$work/stderr" || fail "nothing to merge: $(cat "$work/stderr")"
mkdir "$work/killed/out.partial-Mine42" && echo mine >"$work/killed/out.partial-Mine42/notes.txt"
mkdir "$work/killed/out.partial-notOurs" "$work/killed/out.partial-"
held live "$work/killed/out"
live=$staged_live
expect_exit 0 "a run after a killed one" --merge "$s5" "$s6" --out "$work/killed/out"
[[ ! -e $stale ]] || fail "the killed run's staging directory was not cleared"
[[ -n $live && -d $live ]] || fail "a live run's staging directory was cleared"
[[ $(cat "$work/killed/out.partial-Mine42/notes.txt") == mine && -d "$work/killed/out.partial-notOurs" &&
  -d "$work/killed/out.partial-" ]] || fail "a staging-like directory that is not the tool's was cleared"
feed live
[[ $got -eq 3 ]] || fail "the live run after the other wrote its --out: exit $got"

# Names are followed as the kernel follows them: ".." after a link is the link's target's parent.
mkdir -p "$work/deep/a/b" && ln -s "$work/deep/a/b" "$work/L"
cp -r "$s5" "$work/res" && cp "$work/trace.csv" "$work/res/trace.csv"
expect_exit 0 "--out L/../res" --input "$work/res/trace.csv" --out "$work/L/../res"
[[ -f "$work/deep/a/res/summary.json" && -f "$work/res/trace.csv" ]] || fail "L/../res was not where the kernel puts it"
expect_exit 0 "merge into L/../res" --merge "$s5" "$s6" --out "$work/L/../res"
[[ -f "$work/deep/a/res/calibrations.csv" && -f "$work/res/trace.csv" ]] || fail "a merge into L/../res"
expect_exit 2 "--input in L/../res" --input "$work/deep/a/res/calibrations.csv" --out "$work/L/../res"
grep -q overlap "$work/stderr" && [[ -f "$work/deep/a/res/calibrations.csv" ]] || fail "--input in L/../res: $(cat "$work/stderr")"
expect_exit 2 "a merge piece as L/../" --merge "$work/L/../../../sweep/w-1-s5" "$s6" --out "$s5"
grep -q overlap "$work/stderr" || fail "a merge piece named through a link: $(cat "$work/stderr")"

# Messages that say what is wrong. Each row: exit, what the message must hold, the arguments.
ln -s loop "$work/loop"
mkdir -p "$work/a-folder"
message_rows=(
  "2|$work/loop: cannot be read: Too many levels of symbolic links|--input $work/loop --out $work/m1"
  "3|cannot use $work/loop: Too many levels of symbolic links|--merge $s5 --out $work/loop"
  "3|cannot use $work/loop/x: Too many levels of symbolic links|--merge $s5 --out $work/loop/x"
  "2|$work/loop: Too many levels of symbolic links|--merge $s5 $work/loop --out $work/m1"
  "2|$work/a-folder: a directory, not a trace file|--input $work/a-folder --out $work/m1"
)
for row in "${message_rows[@]}"; do
  IFS='|' read -r code want arguments <<<"$row"
  read -r -a args <<<"$arguments"
  expect_exit "$code" "$arguments" "${args[@]}"
  grep -qF "$want" "$work/stderr" && ! grep -q overlap "$work/stderr" ||
    fail "$arguments: no '$want' in: $(cat "$work/stderr")"
done
[[ ! -e "$work/m1" ]] || fail "a refusal left output"
# A full disk is told as one, and nothing is left on it.
if [[ $(id -u) -eq 0 ]] && mkdir -p "$work/full" && mount -t tmpfs -o size=48k tmpfs "$work/full" 2>/dev/null; then
  expect_exit 3 "a full disk" --input "$work/trace.csv" --out "$work/full/cal"
  grep -qF "cannot write $work/full/cal/" "$work/stderr" && grep -q ": No space left on device" "$work/stderr" ||
    fail "a full disk: $(cat "$work/stderr")"
  [[ -z $(ls -A "$work/full") ]] || fail "a full disk kept $(ls -A "$work/full")"
  umount "$work/full"
else
  echo "skipped: the full disk needs root and a tmpfs mount"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all calibration tool checks passed"
