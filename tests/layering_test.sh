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

forbid numeric 'model/|sim/|optics/|bead/|picture/|platform/|estimators/|calibration/' "the numbers include something above them"
forbid platform 'model/|sim/|optics/|bead/|picture/|estimators/|calibration/' "the platform includes the model"
forbid estimators 'model/|sim/|optics/|bead/|picture/|platform/|calibration/' "the estimators include the model or the platform"
# Inside the model: the ground knows no room above it; what draws, the photons and the bead
# know nothing of the driver; the optics and the picture know nothing of each other or the bead.
forbid model 'platform/|sim/|optics/|bead/|picture/|estimators|calibration' "the model's ground includes a room above it"
forbid picture 'sim/|optics/|bead/|estimators|calibration' "the picture includes the driver, the optics or the bead"
forbid optics 'sim/|bead/|picture/|estimators|calibration' "the optics include the driver, the bead or the picture"
forbid bead 'sim/|estimators|calibration' "the bead includes the driver"
forbid sim 'estimators|calibration' "the model includes the calibration"
for room in numeric model sim optics bead picture; do
  forbid "$room" 'SDL|emscripten|png\.h|fftw3|plplot|cairo' "$room includes a back end's library"
done
# The estimators use FFTW for their transform, and nothing that draws.
forbid estimators 'SDL|emscripten|png\.h|plplot|cairo' "the estimators include a drawing library"
# Outside its back-end folders the platform stays free of them too.
hits=$(grep -rnE '^#include [<"](SDL|emscripten)' platform --exclude-dir=sdl --exclude-dir=web || true)
if [[ -n $hits ]]; then
  printf 'a back-end library outside its back end:\n%s\n' "$hits" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
