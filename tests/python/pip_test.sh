#!/usr/bin/env bash
# pip builds and installs the module offline, without build isolation, from Debian's packages
# alone; it imports from where pip put it.
# Usage: pip_test.sh SOURCE_DIR PYTHON
set -uo pipefail
source=$1
python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! (cd "$source" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
  "$python" -m pip install --no-build-isolation --no-index --no-deps --disable-pip-version-check \
  --quiet --target "$work/site" . >"$work/pip.log" 2>&1); then
  echo "FAIL: pip install failed:"
  tail -20 "$work/pip.log"
  exit 1
fi
cd "$work" && PYTHONPATH=$work/site "$python" -c '
import sys, lighttrap
assert lighttrap.__file__.startswith(sys.argv[1]), lighttrap.__file__
assert lighttrap.Simulation((320, 200)).run(100).steps == 100
' "$work/site" || { echo "FAIL: the module pip installed does not run"; exit 1; }
