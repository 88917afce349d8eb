#include "bead/motion.hpp"

#include "optics/surface.hpp"
#include "picture/menu.hpp"
#include "picture/scene.hpp"

namespace lighttrap {

namespace {
// The bead's speed limit per axis and step, in pixels.
constexpr Extended kMaxStep = 0.5;
}  // namespace

void clamp(Real& value, Real upper, Real lower) {
  if (value > upper) value = upper;
  if (value < lower) value = lower;
}

void moveBead(SimulationState& state, Services& io) {
  // Every line is the stored sum of two stored reals (a difference is the sum with the second
  // negated, exactly), which the doubles give as the extended sum would.
  state.targetX = Real::sum(state.targetX.toDouble(), -state.forceX.toDouble());
  state.targetY = Real::sum(state.targetY.toDouble(), -state.forceY.toDouble());
  Real step = Real::sum(state.targetX.toDouble(), -state.beadX.toDouble());
  clamp(step, kMaxStep, -kMaxStep);
  state.beadX = Real::sum(state.beadX.toDouble(), step.toDouble());
  step = Real::sum(state.targetY.toDouble(), -state.beadY.toDouble());
  clamp(step, kMaxStep, -kMaxStep);
  state.beadY = Real::sum(state.beadY.toDouble(), step.toDouble());
  drawBead(state, io);
}

void centreBead(SimulationState& state) {
  state.beadX = state.centerX;
  state.beadY = state.centerY;
  state.targetX = state.beadX;
  state.targetY = state.beadY;
}

void zeroBead(SimulationState& state, Services& io) {
  centreBead(state);
  // Recounted against the new centre by the same test, so the jump itself is no crossing.
  for (Photon& p : state.photons) {
    const TrailPoint& newest = p.trail[p.head];
    p.inside = insideBead(state, newest.x, newest.y);
  }
  showShortMenu(state, io);
}

}  // namespace lighttrap
