// Beam emission: the run's one random source and the launch of a photon into a slot, on the
// arc of beam 1 (left, yellow) or beam 2 (right, green), aimed at the beam's focus.
#pragma once

#include <cstdint>

#include "model/state.hpp"
#include "platform/services.hpp"

namespace lighttrap {

/// Advances the unseeded 32-bit generator and returns its value in [0, 1), exactly.
Extended nextRandom(SimulationState& state);

/// Launches a beam-1 photon into `slot` (-200..200) and draws its eleven points.
void emitFromLeft(SimulationState& state, Services& io, std::int16_t slot);
/// Launches a beam-2 photon into `slot` (-200..200) and draws its eleven points.
void emitFromRight(SimulationState& state, Services& io, std::int16_t slot);

}  // namespace lighttrap
