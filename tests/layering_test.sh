#!/usr/bin/env bash
# The rooms depend one way: the platform knows nothing of the model, the estimators nothing of
# either, and only the back ends and the tools include the outside libraries.
set -euo pipefail
cd "$(dirname "$0")/../src"

failures=0
forbid() {  # forbid ROOM PATTERN WHY
  local room=$1 pattern=$2 why=$3 hits
  [[ -d $room ]] || return 0
  hits=$(grep -rnE "^#include [<\"]($pattern)" "$room" || true)
  if [[ -n $hits ]]; then
    printf '%s\n%s\n' "$why:" "$hits" >&2
    failures=$((failures + 1))
  fi
}

forbid numeric 'sim/|optics/|bead/|picture/|platform/|calib/' "the numbers include something above them"
forbid platform 'sim/|optics/|bead/|picture/|calib/' "the platform includes the model"
forbid calib 'sim/|optics/|bead/|picture/|platform/' "the estimators include the model or the platform"
forbid sim 'calib/' "the model includes the estimators"
for room in numeric sim optics bead picture; do
  forbid "$room" 'SDL|emscripten|png\.h|fftw3|plplot|cairo' "$room includes a back end's library"
done
# The estimators use FFTW for their transform, and nothing that draws.
forbid calib 'SDL|emscripten|png\.h|plplot|cairo' "the estimators include a drawing library"
# Outside its back-end folders the platform stays free of them too.
hits=$(grep -rnE '^#include [<"](SDL|emscripten)' platform --exclude-dir=sdl --exclude-dir=web || true)
if [[ -n $hits ]]; then
  printf 'a back-end library outside its back end:\n%s\n' "$hits" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
