// Bead surface optics: the inside test, and what a crossing of the surface does to a photon
// (refraction by Snell's law or, on the reflection cadence, a mirror) and to the bead's target.
#pragma once

#include "sim/state.hpp"

namespace lighttrap {

/// True when (x, y) lies strictly inside the bead: squared distance below beadRadius^2, formed
/// at full working precision without a square root.
inline bool insideBead(const SimulationState& state, Extended x, Extended y) noexcept {
  const Extended dx = x - state.beadX;
  const Extended dy = y - state.beadY;
  return dx * dx + dy * dy < state.beadRadius * state.beadRadius;
}

/// Redirects `photon`, whose newest point just changed side of the surface to `newInside`, and
/// pushes the target by kickGain times the change of its direction.
void crossSurface(SimulationState& state, Photon& photon, bool newInside);

}  // namespace lighttrap
