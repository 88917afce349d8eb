#!/usr/bin/env bash
# The module installed into a fresh prefix imports from there and runs the model as the installed
# tool does; the Debian package carries it and asks for the Python and NumPy it was built for.
# Usage: install_test.sh BUILD_DIR PYTHON
set -uo pipefail
build=$1
python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
site=$(echo "$work"/prefix/lib/python3.*/site-packages)
for file in __init__.py _core.pyi _version.py py.typed; do
  [[ -f $site/lighttrap/$file ]] || fail "$file is not installed in $site"
done
# From another directory, so that nothing of the build tree can be imported instead.
if ! output=$(cd "$work" && PYTHONPATH=$site "$python" -c '
import sys, lighttrap
assert lighttrap.__file__.startswith(sys.argv[1]), lighttrap.__file__
assert lighttrap.__version__ == sys.argv[2], lighttrap.__version__
sim = lighttrap.Simulation()
sim.run(25, keys="0:d 10:w")
sim.save_state("python.json")
' "$site" "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" 2>&1); then
  fail "the installed module does not run: $output"
fi
"$work/prefix/bin/lighttrap-headless" --steps 25 --keys "0:d 10:w" --state "$work/tool.json" ||
  fail "the installed tool failed"
cmp -s "$work/python.json" "$work/tool.json" || fail "the module's state is not the tool's"

if (cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1); then
  deb=$(echo "$work"/deb/*.deb)
  contents=$(dpkg-deb -c "$deb")
  [[ $contents =~ /usr/lib/python3/dist-packages/lighttrap/_core\. ]] ||
    fail "the package does not carry the module"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *python3-numpy* && $depends == *"python3 (>= 3."* ]] ||
    fail "the package does not ask for Python and NumPy: $depends"
  suggests=$(dpkg-deb -f "$deb" Suggests)
  [[ $suggests == *python3-matplotlib* && $suggests == *python3-pandas* ]] ||
    fail "the package does not suggest matplotlib and pandas for the plots and tables: $suggests"
else
  fail "cpack failed: $(tail -5 "$work/cpack.log")"
fi
exit $((failures > 0))
