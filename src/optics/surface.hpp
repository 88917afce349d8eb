// Bead surface optics: the inside test, and what a crossing of the surface does to a photon
// (refraction by Snell's law or, on the reflection cadence, a mirror) and to the bead's target.
#pragma once

#include <cmath>

#include "model/state.hpp"

namespace lighttrap {

/// True when (x, y) lies strictly inside the bead: squared distance below beadRadius^2, formed
/// at full working precision without a square root.
inline bool insideBead(const SimulationState& state, Extended x, Extended y) noexcept {
  const Extended dx = x - state.beadX;
  const Extended dy = y - state.beadY;
  return dx * dx + dy * dy < state.beadRadius * state.beadRadius;
}

/// The bead as the photon loop tests against it, held in doubles: the centre is two stored
/// reals and the squared radius a small integer, all exact.
struct BeadDisc {
  double x;
  double y;
  double radiusSquared;
  /// Half-width of the band about radiusSquared where doubles cannot decide: 2^-40 of it, far
  /// beyond the few units of 2^-53 that separate the double result from the exact one.
  double band;
};

inline BeadDisc beadDisc(const SimulationState& state) noexcept {
  const double radiusSquared = state.beadRadius * state.beadRadius;
  return {state.beadX.toDouble(), state.beadY.toDouble(), radiusSquared, radiusSquared * 0x1p-40};
}

/// `insideBead` for a stored point. Outside the band the double sum of squares decides as the
/// extended one does; inside it (never met in long runs) the extended test itself decides.
inline bool insideBead(const BeadDisc& disc, Real x, Real y) noexcept {
  const double dx = x.toDouble() - disc.x;
  const double dy = y.toDouble() - disc.y;
  const double distanceSquared = dx * dx + dy * dy;
  const bool inside = distanceSquared < disc.radiusSquared;
  if (std::fabs(distanceSquared - disc.radiusSquared) > disc.band) [[likely]] {
    return inside;
  }
  const Extended edx = Extended(x) - Extended(disc.x);
  const Extended edy = Extended(y) - Extended(disc.y);
  return edx * edx + edy * edy < Extended(disc.radiusSquared);
}

/// Redirects `photon`, whose newest point just changed side of the surface to `newInside`, and
/// pushes the target by kickGain times the change of its direction.
/// Done in doubles wherever they provably store the same reals as the extended route;
/// otherwise (rarely) by that route itself.
void crossSurface(SimulationState& state, Photon& photon, bool newInside);
/// The same crossing in extended arithmetic throughout: the definition the doubles follow.
void crossSurfaceExactly(SimulationState& state, Photon& photon, bool newInside);

}  // namespace lighttrap
