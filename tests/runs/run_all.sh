#!/usr/bin/env bash
# Whole runs of the headless tool whose final state, screen and per-step trace must equal,
# byte for byte, the digests recorded from the model as it has always computed. Any build (the
# native and the software extended type, another architecture, WebAssembly) must give them.
# Usage: run_all.sh HEADLESS-COMMAND...      compare with digests.txt
#        RECORD=1 run_all.sh HEADLESS...     write digests.txt anew
# HEADLESS-COMMAND may be several words (e.g. "node lighttrap-headless.js"); set SCREEN=0 for a
# build without PNG output.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
digests=$here/digests.txt
screen=${SCREEN:-1}
failures=0
[[ ${RECORD:-0} == 1 ]] && : >"$digests.new"
wanted_mode=$(printf '%o' $((0666 & ~0$(umask))))

# The cases as the one reader of cases.txt gives them; a malformed table stops everything.
bash "$here/cases.sh" >"$work/cases" || exit 1
while IFS= read -r -d '' name && IFS= read -r -d '' keys && IFS= read -r -d '' steps &&
  IFS= read -r -d '' size && IFS= read -r -d '' text; do
  args=(--steps "$steps" --size "$size" --keys "$(cat "$keys")" --state "$work/state.json"
        --trace "$work/trace.csv")
  [[ -n $text ]] && args+=(--console "$text")
  [[ $screen == 1 ]] && args+=(--screen "$work/screen.png")
  "$@" "${args[@]}" </dev/null
  code=$?
  # Outputs are made as any new file is, under the caller's umask (not the runtime's own).
  mode=$(stat -c %a "$work/trace.csv")
  if [[ $mode != "$wanted_mode" ]]; then
    echo "DIFFERENT: $name: the trace was made with mode $mode, not $wanted_mode"
    failures=$((failures + 1))
  fi
  line="$name exit=$code state=$(sha256sum <"$work/state.json" | cut -c1-16)"
  line+=" trace=$(sha256sum <"$work/trace.csv" | cut -c1-16)"
  [[ $screen == 1 ]] && line+=" screen=$(sha256sum <"$work/screen.png" | cut -c1-16)"
  if [[ ${RECORD:-0} == 1 ]]; then
    echo "$line" >>"$digests.new"
  else
    expected=$(grep "^$name " "$digests")
    [[ $screen == 1 ]] || expected=${expected% screen=*}
    if [[ $line == "$expected" ]]; then
      echo "same: $name"
    else
      echo "DIFFERENT: $line"
      echo "   wanted: $expected"
      failures=$((failures + 1))
    fi
  fi
done <"$work/cases"

[[ ${RECORD:-0} == 1 ]] && mv "$digests.new" "$digests" && cat "$digests"
exit $((failures > 0))
