#!/usr/bin/env bash
# Every program says the project's version, and each man page carries it and lists the options
# its tool's --help lists; so does the Python module's compiled part, when LIGHTTRAP_PYTHON names
# its interpreter (with PYTHONPATH at the build's package). Usage: version_test.sh VERSION MAN_DIR
# TOOL...
set -uo pipefail
version=$1 man_dir=$2
shift 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in "$@"; do
  name=$(basename "$tool")
  got=$("$tool" --version 2>&1)
  code=$?
  [[ $code -eq 0 && $got == "$name $version" ]] || fail "$name --version: exit $code, '$got'"
  page=$man_dir/$name.1
  [[ -s $page ]] || { fail "no man page $page"; continue; }
  head -n 1 "$page" | grep -qF "\"lighttrap $version\"" || fail "$page does not carry $version"
  # The options of the help, each a .TP entry of the page's OPTIONS section.
  options=$(sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$page" | grep -A1 '^\.TP' |
    sed 's/\\-/-/g' | grep -oE -- '--[a-z-]+' | sort -u)
  [[ -n $options ]] || fail "$page has no options"
  # Word boundaries for the hyphenated names: the character after an option is no letter.
  for option in $("$tool" --help | grep -oE '(^|[ ,])--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' |
    sort -u); do
    grep -qx -- "$option" <<<"$options" || fail "$page does not list $option"
  done
done
if [[ -n ${LIGHTTRAP_PYTHON:-} ]]; then
  got=$("$LIGHTTRAP_PYTHON" -c 'import lighttrap._core as core; print(core.__version__)' 2>&1)
  [[ $got == "$version" ]] || fail "the module's version: '$got'"
fi
exit $((failures > 0))
