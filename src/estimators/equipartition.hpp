// Equipartition with an independent noise scale: with drag 1 the diffusion coefficient D plays
// kT, so κ = D/⟨x²⟩. D must come from elsewhere (the spectrum), never from κ itself.
#pragma once

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

/// κ_eq = D/⟨x²⟩ and its ratio to a stiffness measured otherwise.
struct Equipartition {
  bool valid = false;  ///< false when D or the variance is missing or not positive
  double stiffness = missing, stiffnessError = missing;
  double ratio = missing, ratioError = missing;  ///< κ_eq/κ_reference; missing without one
};

/// D and ⟨x²⟩ in the same units (with a sample rate, D per unit time, κ then per unit time);
/// their errors are combined as independent. The reference (e.g. the force fit's κ) is optional.
Equipartition equipartition(double diffusion, double diffusionError, double variance,
                            double varianceError, double reference = missing,
                            double referenceError = missing);

}  // namespace lighttrap::estimators
