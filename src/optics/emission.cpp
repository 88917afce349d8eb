#include "optics/emission.hpp"

#include <cmath>

namespace lighttrap {

long double nextRandom(SimulationState& state) {
  state.randomState = state.randomState * 134775813U + 1U;
  // The state read as a signed number, shifted into [0, 2^32) and scaled: flipping the top bit
  // is that shift modulo 2^32.
  return static_cast<long double>(state.randomState ^ 0x80000000U) * 0x1p-32L;
}

namespace {

struct Beam {
  std::uint8_t colour;
  long double turn;         // added to the fan angle: beam 2 is beam 1 turned half a circle
  long double collimatedX;  // direction of a parallel ray
  bool raised;              // follows beamHeight
};

constexpr Beam kBeam1{colour::yellow, 0.0L, 1.0L, true};
constexpr Beam kBeam2{colour::green, pi, -1.0L, false};

void emit(SimulationState& state, Services& io, std::int16_t slot, const Beam& beam) {
  Photon& p = photonAt(state, slot);
  p.color = beam.colour;
  // One random value per launch whatever the collimation, so toggling it never shifts angles.
  const Real theta = state.beamWidth * (nextRandom(state) - 0.5L) + beam.turn;
  if (state.collimated) {
    p.dirX = beam.collimatedX;
    p.dirY = 0.0L;
  } else {
    p.dirX = std::cos(static_cast<long double>(theta));
    p.dirY = std::sin(static_cast<long double>(theta));
  }
  // The start point lies on the circle of radius centerX about the focus.
  const Real x0 = state.centerX * (1.0L - std::cos(static_cast<long double>(theta)));
  const Real y0 = state.centerY - state.centerX * std::sin(static_cast<long double>(theta)) +
                  (beam.raised ? state.beamHeight : 0);
  for (int k = 0; k < kTrailLength; ++k) {
    TrailPoint& point = p.trail[static_cast<std::size_t>(k)];
    point.x = x0 + k * p.dirX;
    point.y = y0 + k * p.dirY;
    io.PutPixel(roundToPixel(point.x), roundToPixel(point.y), p.color);
  }
  p.head = kTrailLength - 1;
  p.inside = false;
}

}  // namespace

void emitFromLeft(SimulationState& state, Services& io, std::int16_t slot) {
  emit(state, io, slot, kBeam1);
}

void emitFromRight(SimulationState& state, Services& io, std::int16_t slot) {
  emit(state, io, slot, kBeam2);
}

}  // namespace lighttrap
