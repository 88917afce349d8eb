#!/usr/bin/env bash
# The one list of the Debian packages each make target needs. As root it installs what is
# missing (one apt-get update, one apt-get install); otherwise it prints the one apt-get line to
# run and fails. Usage: deps.sh GROUP...   (run, install, package, test, fuzz, lint, web, cross,
# python-build, python, ci = all of them)
set -euo pipefail

declare -A group
group[run]="cmake make g++ pkg-config libsdl2-dev"
# The headless tool, the calibration tool and the tests.
group[tools]="libpng-dev libfftw3-dev libcli11-dev nlohmann-json3-dev libboost-math-dev libplplot-dev
  plplot-driver-cairo libhdf5-dev"
# The tests: besides the libraries, lintian checks the package, man reads the man pages, GNU parallel
# runs the documented sweep.
group[test]="${group[run]} ${group[tools]} libgtest-dev libbenchmark-dev libmpfr-dev xvfb xdotool
  x11-apps imagemagick libx11-dev dpkg-dev desktop-file-utils strace lintian man-db parallel"
# A release build of the programs to install, and the Debian packaging tools (cpack reads the
# programs' dependencies with file and dpkg-shlibdeps; lintian checks the package).
group[install]="${group[run]} ${group[tools]}"
group[package]="${group[install]} dpkg-dev file lintian"
group[cross]="g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu
  qemu-user"
group[web]="emscripten chromium"
# The sanitizer and fuzzer runtimes of the distribution's default clang, whatever its version.
group[fuzz]="clang libclang-rt-dev"
group[lint]="clang-format clang-tidy"
# The Python module, its tests, notebook and cluster example, with Debian's own Python.
# The Python module: what it builds with, and what its tests, notebook and cluster example run on.
group[python-build]="python3-dev pybind11-dev python3-pybind11 python3-numpy"
group[python]="${group[python-build]} python3-pytest python3-setuptools python3-wheel python3-pip
  python3-nbclient python3-nbformat python3-ipykernel python3-matplotlib python3-distributed
  python3-pandas mypy"

names=()
for name in "$@"; do
  if [[ $name == ci ]]; then names+=(run package test cross web fuzz lint python); else names+=("$name"); fi
done
wanted=()
for name in "${names[@]}"; do
  if [[ -n ${group[$name]:-} ]]; then
    # shellcheck disable=SC2206  # the lists are words
    wanted+=(${group[$name]})
  else
    echo "usage: $0 run|install|package|test|cross|web|fuzz|lint|python-build|python|ci..." >&2
    exit 2
  fi
done
[[ ${#wanted[@]} -gt 0 ]] || { echo "usage: $0 GROUP..." >&2; exit 2; }
# Node.js may come from elsewhere than Debian, with its own npm; only a missing one is asked for.
if [[ " ${names[*]} " == *" web "* ]] && ! command -v npm >/dev/null; then wanted+=(nodejs npm); fi

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "lighttrap needs these packages; install them with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
