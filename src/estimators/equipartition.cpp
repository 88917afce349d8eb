#include "estimators/equipartition.hpp"

#include <cmath>

namespace lighttrap::estimators {

Equipartition equipartition(double diffusion, double diffusionError, double variance,
                            double varianceError, double reference, double referenceError) {
  Equipartition e;
  if (isMissing(diffusion) || isMissing(variance) || !(diffusion > 0) || !(variance > 0)) return e;
  e.valid = true;
  e.stiffness = diffusion / variance;
  if (!isMissing(diffusionError) && !isMissing(varianceError)) {
    e.stiffnessError =
        e.stiffness * std::hypot(diffusionError / diffusion, varianceError / variance);
  }
  if (!isMissing(reference) && reference != 0) {
    e.ratio = e.stiffness / reference;
    if (!isMissing(e.stiffnessError) && !isMissing(referenceError)) {
      e.ratioError = std::abs(e.ratio) *
                     std::hypot(e.stiffnessError / e.stiffness, referenceError / reference);
    }
  }
  return e;
}

}  // namespace lighttrap::estimators
