#include "optics/emission.hpp"

namespace lighttrap {

namespace {
// A linear congruential generator modulo 2^32 (the unsigned wrap). With an odd increment and a
// multiplier one more than a multiple of four it has the full period: every state comes once in
// 2^32 draws. These two numbers are the generator every recorded run was drawn from.
constexpr std::uint32_t kRandomMultiplier = 134775813U;  // 0x08088405
constexpr std::uint32_t kRandomIncrement = 1U;
static_assert(kRandomMultiplier % 4 == 1 && kRandomIncrement % 2 == 1, "full period");
}  // namespace

Extended nextRandom(SimulationState& state) {
  state.randomState = state.randomState * kRandomMultiplier + kRandomIncrement;
  // The state read as a signed number, shifted into [0, 2^32) and scaled: flipping the top bit
  // is that shift modulo 2^32.
  return Extended(static_cast<double>(state.randomState ^ 0x80000000U)) * 0x1p-32;
}

namespace {

struct Beam {
  std::uint8_t color;
  Extended turn;         // added to the fan angle: beam 2 is beam 1 turned half a circle
  Extended collimatedX;  // direction of a parallel ray
  bool raised;           // follows beamHeight
};

constexpr Beam kBeam1{color::yellow, 0, 1, true};
constexpr Beam kBeam2{color::green, pi, -1, false};

void emit(SimulationState& state, Services& io, std::int16_t slot, const Beam& beam) {
  Photon& p = photonAt(state, slot);
  p.color = beam.color;
  // One random value per launch whatever the collimation, so toggling it never shifts angles.
  const Real theta = state.beamWidth * (nextRandom(state) - 0.5) + beam.turn;
  // Each is needed twice; as the correctly rounded values they are worth computing once, and
  // together.
  const SineCosine sc = sinCos(theta);
  const Extended cosTheta = sc.cosine;
  const Extended sinTheta = sc.sine;
  if (state.collimated) {
    p.dirX = beam.collimatedX;
    p.dirY = 0.0;
  } else {
    p.dirX = cosTheta;
    p.dirY = sinTheta;
  }
  // The start point lies on the circle of radius centerX about the focus.
  const Real x0 = state.centerX * (1 - cosTheta);
  const Real y0 = state.centerY - state.centerX * sinTheta + (beam.raised ? state.beamHeight : 0);
  for (int k = 0; k < kTrailLength; ++k) {
    TrailPoint& point = p.trail[static_cast<std::size_t>(k)];
    // k times a stored real has at most 44 significant bits: exact in a double, as in extended.
    point.x = Real::sum(x0.toDouble(), k * p.dirX.toDouble());
    point.y = Real::sum(y0.toDouble(), k * p.dirY.toDouble());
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
