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
  state.targetX = state.targetX - state.forceX;
  state.targetY = state.targetY - state.forceY;
  Real step = state.targetX - state.beadX;
  clamp(step, kMaxStep, -kMaxStep);
  state.beadX = state.beadX + step;
  step = state.targetY - state.beadY;
  clamp(step, kMaxStep, -kMaxStep);
  state.beadY = state.beadY + step;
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
