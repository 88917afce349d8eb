#!/usr/bin/env bash
# Makes sure the Debian packages a make target needs are installed: as root it installs what is
# missing, otherwise it prints the one apt-get line to run and fails.
set -euo pipefail

run_packages=(cmake make g++ pkg-config libsdl2-dev libpng-dev)
test_packages=("${run_packages[@]}" libgtest-dev libbenchmark-dev xvfb xdotool x11-apps
  imagemagick libx11-dev clang libclang-rt-14-dev)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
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
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
