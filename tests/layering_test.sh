#!/usr/bin/env bash
# The rooms depend one way: the platform knows nothing of the model, the estimators nothing of
# either, the model runner nothing but the model, the tools nothing of each other, and only the
# back ends and the tools include the outside libraries. A wrong include fails here.
set -euo pipefail
cd "$(dirname "$0")/.."

failures=0
report() {  # report WHY HITS
  if [[ -n $2 ]]; then
    printf '%s:\n%s\n' "$1" "$2" >&2
    failures=$((failures + 1))
  fi
}
forbid() {  # forbid PATH PATTERN WHY [ALLOWED]: no include matching PATTERN, unless ALLOWED
  local path=$1 pattern=$2 why=$3 allowed=${4:-} hits
  [[ -e $path ]] || return 0
  hits=$(grep -rHnE "^#include [<\"]($pattern)" "$path" || true)
  [[ -n $allowed && -n $hits ]] && hits=$(grep -vE "^[^:]*:[0-9]+:#include [<\"]($allowed)" <<<"$hits" || true)
  report "$why" "$hits"
}
only() {  # only PATH ALLOWED WHY: of the project's headers, only those matching ALLOWED
  local path=$1 allowed=$2 why=$3 hits
  hits=$(grep -rHnE '^#include "' "$path" | grep -vE "^[^:]*:[0-9]+:#include \"($allowed)" || true)
  report "$why" "$hits"
}

apps='headless/|calibrate_tool/|stiffness/|common/'
forbid src/numeric "model/|sim/|optics/|bead/|picture/|platform/|estimators/|calibration/|$apps" "the numbers include something above them"
forbid src/platform "model/|sim/|optics/|bead/|picture/|estimators/|calibration/|$apps" "the platform includes the model"
forbid src/estimators "model/|sim/|optics/|bead/|picture/|platform/|calibration/|$apps" "the estimators include the model or the platform"
# Inside the model: the ground knows no room above it; what draws, the photons and the bead
# know nothing of the driver; the optics and the picture know nothing of each other or the bead.
forbid src/model "platform/|sim/|optics/|bead/|picture/|estimators|calibration|$apps" "the model's ground includes a room above it"
forbid src/picture "sim/|optics/|bead/|estimators|calibration|$apps" "the picture includes the driver, the optics or the bead"
forbid src/optics "sim/|bead/|picture/|estimators|calibration|$apps" "the optics include the driver, the bead or the picture"
forbid src/bead "sim/|estimators|calibration|$apps" "the bead includes the driver"
forbid src/sim "estimators|calibration|$apps" "the model includes the calibration"
for room in numeric model sim optics bead picture; do
  forbid "src/$room" 'SDL|emscripten|png\.h|fftw3|plplot|cairo' "$room includes a back end's library"
done
# The estimators use FFTW for their transform, and nothing that draws.
forbid src/estimators 'SDL|emscripten|png\.h|plplot|cairo' "the estimators include a drawing library"
# Outside its back-end folders the platform stays free of them too.
report "a back-end library outside its back end" \
  "$(grep -rHnE '^#include [<"](SDL|emscripten)' src/platform --exclude-dir=sdl --exclude-dir=web || true)"

# The calibration method runs the model through its runner and quotes user text as the tools
# do; it knows neither the tools nor a back end.
forbid src/calibration "$apps|platform/(sdl|web)/|SDL|emscripten|png\.h" "the calibration includes a tool or a back end" 'common/printable\.hpp"'
# The one model runner is built alone for the browser: the model and itself, nothing else.
for file in model_run.hpp model_run.cpp run_seed.hpp setup.hpp; do
  only "src/calibration/$file" 'numeric/|model/|platform/(headless|services)\.hpp|sim/|calibration/(model_run|run_seed|setup)\.hpp' \
    "the model runner includes more than the model"
  forbid "src/calibration/$file" 'nlohmann|fftw3|plplot|boost|CLI' "the model runner includes an outside library"
done

# The tools: what they share includes nothing of the project; none reaches into another.
only apps/common '$^' "what the tools share includes the project"
forbid apps/headless 'calibration/|estimators/|calibrate_tool/|stiffness/|platform/(sdl|web)/|SDL|emscripten|fftw3|plplot' "the headless tool includes another tool or a back end"
forbid apps/calibrate_tool 'headless/|stiffness/|sim/|optics/|bead/|picture/|platform/|SDL|emscripten|fftw3|plplot' "the calibration tool reaches past the method"
# The page's stiffness sweep has the runner and the estimators' core, as the browser builds them.
only apps/stiffness 'stiffness/|calibration/(model_run|run_seed|setup)\.hpp|estimators/(moments|settle|line_fit|drift|equipartition|allan|lines|missing|integrated_time)\.hpp' \
  "the stiffness sweep includes what the browser build lacks"
forbid apps/stiffness 'SDL|emscripten|fftw3|plplot|boost' "the stiffness sweep includes an outside library"
# The module binds the libraries; it has no back end of its own.
forbid python/src 'stiffness/|platform/(sdl|web)/|SDL|emscripten' "the Python module includes a back end"
exit $((failures > 0))
