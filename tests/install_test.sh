#!/usr/bin/env bash
# An install into a fresh prefix runs from there, with its man pages and desktop entry.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
state=$("$prefix/bin/lighttrap-headless" --steps 25 --state - 2>&1) || fail "the installed tool failed: $state"
[[ $state == *'"stepCount":25'* ]] || fail "the installed tool's state is not that of 25 steps"
for tool in lighttrap lighttrap-headless lighttrap-calibrate; do
  [[ -x $build/$tool ]] || continue
  [[ -x $prefix/bin/$tool ]] || fail "$tool is not installed"
  [[ -s $prefix/share/man/man1/$tool.1 ]] || fail "no man page for $tool"
done
if [[ -x $build/lighttrap ]]; then
  desktop=$prefix/share/applications/lighttrap.desktop
  [[ -s $desktop ]] || fail "no desktop entry"
  grep -q '^Exec=lighttrap$' "$desktop" || fail "the desktop entry does not start lighttrap"
  [[ -s $prefix/share/icons/hicolor/scalable/apps/lighttrap.svg ]] || fail "no icon"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
  fi
fi
exit $((failures > 0))
