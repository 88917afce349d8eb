#!/usr/bin/env bash
# The recorded cases of cases.txt as the headless tool takes them: every reader of the table
# (the whole runs, the pixel-free runs, the Python tests) reads it through here, so that its
# format and its rules live in one place.
# Prints one record per case, five fields each ended by a NUL byte: name, key script file,
# steps, screen size WxH, console text (the tool's escapes, "\n" ending a line), empty for none.
# The console lines are repeated 600 times: enough for every reflection prompt of any script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
count=0
while IFS='|' read -r name keys steps size console; do
  name=$(echo "$name" | xargs)
  [[ -z $name || $name == \#* ]] && continue
  keys=$(echo "$keys" | xargs)
  steps=$(echo "$steps" | xargs)
  size=$(echo "$size" | xargs)
  console=$(echo "$console" | sed 's/^ *//; s/ *$//')
  text=""
  if [[ -n $console ]]; then
    for _ in $(seq 600); do text+=$console; done
  fi
  [[ -f $here/$keys.keys && $steps =~ ^[0-9]+$ && $size =~ ^[0-9]+x[0-9]+$ ]] || {
    echo "cases.sh: a malformed case: $name" >&2
    exit 1
  }
  printf '%s\0%s\0%s\0%s\0%s\0' "$name" "$here/$keys.keys" "$steps" "$size" "$text"
  count=$((count + 1))
done <"$here/cases.txt"
((count > 0)) || { echo "cases.sh: no cases in $here/cases.txt" >&2; exit 1; }
