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

while IFS='|' read -r name keys steps size console; do
  name=$(echo "$name" | xargs)
  [[ -z $name || $name == \#* ]] && continue
  keys=$(echo "$keys" | xargs)
  steps=$(echo "$steps" | xargs)
  size=$(echo "$size" | xargs)
  console=$(echo "$console" | sed 's/^ *//; s/ *$//')
  # Enough console lines for every reflection prompt of the script.
  text=""
  if [[ -n $console ]]; then
    for _ in $(seq 600); do text+=$console; done
  fi
  args=(--steps "$steps" --size "$size" --keys "$(cat "$here/$keys.keys")" --state "$work/state.json"
        --trace "$work/trace.csv")
  [[ -n $text ]] && args+=(--console "$text")
  [[ $screen == 1 ]] && args+=(--screen "$work/screen.png")
  "$@" "${args[@]}" </dev/null
  code=$?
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
done <"$here/cases.txt"

[[ ${RECORD:-0} == 1 ]] && mv "$digests.new" "$digests" && cat "$digests"
exit $((failures > 0))
