#!/usr/bin/env bash
# lighttrap-calibrate end to end: bad input fails with its exit code and leaves no output, the
# same arguments give the same summary with one thread and with several, and the model's trap
# shows its known shape (odd force curve, rest at the focus, single beam's rest downstream).
set -uo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_exit() {  # CODE DESCRIPTION ARGS...
  local want=$1 what=$2
  shift 2
  "$tool" "$@" >"$work/stdout" 2>"$work/stderr"
  local got=$?
  [[ $got -eq $want ]] || fail "$what: exit $got, wanted $want"
  if [[ $want -ne 0 ]]; then
    [[ -s "$work/stderr" ]] || fail "$what: no message"
    grep -q "lighttrap-calibrate:" "$work/stderr" || fail "$what: message without the tool's name"
  fi
}

# Bad usage: 2, and no output directory at all.
expect_exit 2 "unknown option" --out "$work/u1" --frobnicate
expect_exit 2 "reversed range" --out "$work/u2" --forces 0.1:0.01:-0.1
expect_exit 2 "zero step" --out "$work/u3" --forces -0.1:0:0.1
expect_exit 2 "empty force list" --out "$work/u4" --forces ,
expect_exit 2 "not a number" --out "$work/u5" --forces 0.1,abc
expect_exit 2 "bad beams" --out "$work/u6" --beams triple
expect_exit 2 "no --out"
expect_exit 2 "width list without --plan" --out "$work/u7" --width-presses -1,0,1
for d in u1 u2 u3 u4 u5 u6 u7; do
  [[ ! -e "$work/$d" ]] || fail "usage error $d left $work/$d"
done
grep -q "runs backwards" <("$tool" --out "$work/u2" --forces 0.1:0.01:-0.1 2>&1) ||
  fail "a reversed range is not named as such"
expect_exit 0 "help" --help
grep -q -- "--forces" "$work/stdout" || fail "help does not list --forces"

# Unwritable output: 3, before any run, and nothing left beside it.
mkdir "$work/locked" && chmod a-w "$work/locked"
if [[ $(id -u) -ne 0 ]]; then
  expect_exit 3 "unwritable --out" --out "$work/locked/cal" --steps 1000 --settle 0
fi
expect_exit 3 "--out under a file" --out "$work/stdout/cal" --steps 1000 --settle 0
touch "$work/plainfile"
expect_exit 3 "--out is a file" --out "$work/plainfile" --steps 1000 --settle 0
[[ -f "$work/plainfile" ]] || fail "the file in the way was touched"

# A short calibration, with one thread and with three: the same summary, bit for bit.
short=(--forces -0.01:0.01:0.01 --steps 60000 --settle 10000 --ramp-rate 4e-5 --ramp-limit 0.4)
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
# Replacing an existing output: whole, with nothing of the old one left.
touch "$work/one/stale"
expect_exit 0 "rerun into the same --out" "${short[@]}" --jobs 2 --out "$work/one"
[[ ! -e "$work/one/stale" ]] || fail "the old output was not replaced whole"
cmp -s "$work/one/summary.json" "$work/three/summary.json" || fail "a rerun differs"
# Another seed is another run.
expect_exit 0 "other seed" "${short[@]}" --seed 2 --out "$work/seed2"
cmp -s "$work/one/summary.json" "$work/seed2/summary.json" && fail "--seed changed nothing"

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
  'len(s["escape"]["ramps"]) == 2 and all(r["escaped"] for r in s["escape"]["ramps"])' \
  '[r["way"] for r in s["escape"]["ramps"]] == ["-x", "+x"]'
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
  '[f["side"] for f in s["forceCurve"]["fits"]] == ["negative", "positive"]'

# The plan: one command per width and seed, which run as printed; the merge pools them.
"$tool" --plan --width-presses -1,1 --repeats 2 --seed 5 "${short[@]}" --out "$work/sweep" \
  >"$work/plan" || fail "--plan failed"
[[ $(wc -l <"$work/plan") -eq 4 ]] || fail "the plan has $(wc -l <"$work/plan") jobs, wanted 4"
grep -q -- "--width-presses -1 .*--seed 6 .*--out $work/sweep/w-1-s6" "$work/plan" ||
  fail "the plan lacks the job for -1 presses and seed 6"
head -n 2 "$work/plan" | bash || fail "planned jobs failed"
expect_exit 0 "merge" --merge "$work/sweep/w-1-s5" "$work/sweep/w-1-s6" --out "$work/merged"
python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
assert m["merged"] == 2 and len(m["groups"]) == 1 and m["groups"][0]["seeds"] == [5, 6], m
' "$work/merged/summary.json" || fail "the merge did not pool two seeds of one setup"
expect_exit 2 "merge of a missing directory" --merge "$work/nowhere" --out "$work/merged2"
[[ ! -e "$work/merged2" ]] || fail "a failed merge left output"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all calibration tool checks passed"
