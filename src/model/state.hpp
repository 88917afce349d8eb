// The one record of everything the simulation knows, with the photon record it holds. Made once
// per run and handed by reference to every operation.
#pragma once

#include <array>
#include <cstdint>

#include "model/constants.hpp"
#include "model/real.hpp"

namespace lighttrap {

/// One position on a photon's path, in screen pixels (x right, y down).
struct TrailPoint {
  Real x;
  Real y;
};

/// One slot of the photon table. An all-zero slot is a photon that was never launched: black,
/// at rest at (0, 0); it still takes part in every step.
struct Photon {
  std::uint8_t color = 0;
  Real dirX;  ///< displacement per step, and the photon's momentum
  Real dirY;
  std::array<TrailPoint, kTrailLength> trail{};  ///< ring; trail[head] is the newest point
  std::uint8_t head = 0;
  bool inside = false;  ///< the side of the bead surface the last point was counted on
};

/// The whole state of a run. Every field starts at zero; start-up sets the rest.
struct SimulationState {
  std::int16_t graphDriver = 0;  ///< driver asked of graphics initialisation; 0 autodetects
  std::int16_t graphMode = 0;    ///< mode graphics initialisation chose; never read
  std::int16_t maxX = 0;         ///< largest x of the screen
  std::int16_t centerX = 0;      ///< maxX div 2: radius of the launch arcs, x of both foci
  std::int16_t maxY = 0;
  std::int16_t centerY = 0;
  std::int16_t stepCount = 0;   ///< 0..800, the cadence of launches, redraws and key polls
  std::int16_t beamHeight = 0;  ///< vertical offset of beam 1, pixels, positive down
  std::int16_t beadPixelX = 0;  ///< where the bead outline was last drawn, to erase it
  std::int16_t beadPixelY = 0;
  std::int16_t arrowLength = 0;  ///< the force arrow as last drawn, to erase it
  std::int16_t arrowX = 0;
  std::int16_t arrowY = 0;
  std::int16_t beadRadius = 0;
  std::int16_t crossingCount = 0;  ///< crossings of the bead surface over the whole run; wraps
  std::int16_t reflectEvery = 0;   ///< every reflectEvery-th crossing reflects; never 0
  bool dualBeams = false;
  bool collimated = false;
  bool menuShown = false;                    ///< the last m showed the full menu
  std::array<Photon, kSlotCount> photons{};  ///< slots -200..200; use photonAt
  Real beadX;
  Real beadY;
  Real beamWidth;  ///< full angular width of each fan, radians
  Real forceX;     ///< applied force; moves the target by (-forceX, -forceY) per step
  Real forceY;
  Real arrowAngle;  ///< direction of the force arrow as last drawn
  Real targetX;     ///< the point the bead follows; crossings push it
  Real targetY;
  Real reflectFraction;
  std::uint8_t lastKey = 0;  ///< last character read, or an extended key's scan code
  /// State of the only random source. It lives here so that a run is one value; it starts at 0
  /// and is never seeded.
  std::uint32_t randomState = 0;
};

/// The photon in a slot, -200..200.
inline Photon& photonAt(SimulationState& state, std::int16_t slot) {
  return state.photons[static_cast<std::size_t>(slot - kFirstSlot)];
}
inline const Photon& photonAt(const SimulationState& state, std::int16_t slot) {
  return state.photons[static_cast<std::size_t>(slot - kFirstSlot)];
}

}  // namespace lighttrap
