#!/usr/bin/env bash
# An install into a fresh prefix runs from there, with its man pages and desktop entry; the
# Python module goes where the prefix's Python looks.
# Usage: install_test.sh BUILD_DIR [PYTHON]   (PYTHON: the module's interpreter, if built)
set -uo pipefail
build=$1
python=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
state=$("$prefix/bin/lighttrap-headless" --steps 25 --state - 2>&1) || fail "the installed tool failed: $state"
[[ $state == *'"stepCount":25'* ]] || fail "the installed tool's state is not that of 25 steps"
for tool in lighttrap lighttrap-headless lighttrap-calibrate; do
  [[ -x $build/$tool ]] || continue
  [[ -x $prefix/bin/$tool ]] || fail "$tool is not installed"
  page=$prefix/share/man/man1/$tool.1.gz
  [[ -s $page ]] || fail "no man page for $tool"
  # man reads the compressed page; a roff error would show as a warning here.
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man $tool: $warnings"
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

# The Debian package carries the programs' version and passes lintian, errors and warnings alike.
version=$("$prefix/bin/lighttrap-headless" --version | cut -d' ' -f2)
if grep -q '^LIGHTTRAP_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "skipped: the package check, since a sanitizer build is no package to ship"
elif (cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1); then
  deb=$(echo "$work"/deb/lighttrap_*.deb)
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
    fail "the package's version $(dpkg-deb -f "$deb" Version) is not the programs' $version"
  changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/lighttrap/changelog.gz | zcat | head -n 1)
  [[ $changelog == "lighttrap ($version) "* ]] || fail "the changelog's last entry is not $version: $changelog"
  report=$(TMPDIR=$work lintian --fail-on error,warning "$deb" 2>&1) ||
    fail "lintian: $(grep -v 'running with root privileges' <<<"$report")"
else
  fail "cpack failed: $(tail -5 "$work/cpack.log")"
fi

if [[ -n $python ]]; then
  # A prefix such as ~/.local: the prefix's own Python finds the module there (the user site is
  # the prefix's lib/python3.X/site-packages), from a directory holding nothing else.
  output=$(cd "$work" && PYTHONUSERBASE=$prefix PYTHONPATH= "$python" -c '
import sys, lighttrap
assert lighttrap.__file__.startswith(sys.argv[1]), lighttrap.__file__
' "$prefix" 2>&1) || fail "the module installed under a prefix does not import: $output"
  # Debian's own layout under /usr and /usr/local, staged below DESTDIR.
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  layouts=(
    "/usr|usr/lib/python3/dist-packages"
    "/usr/local|usr/local/lib/python$version/dist-packages"
  )
  for row in "${layouts[@]}"; do
    IFS='|' read -r system_prefix site <<<"$row"
    stage=$work/stage${system_prefix//\//-}
    DESTDIR=$stage cmake --install "$build" --prefix "$system_prefix" >/dev/null ||
      fail "cmake --install --prefix $system_prefix failed"
    compgen -G "$stage/$site/lighttrap/_core.*.so" >/dev/null ||
      fail "under $system_prefix the module is not in $site: $(cd "$stage" && find . -name '_core*')"
  done
fi
exit $((failures > 0))
