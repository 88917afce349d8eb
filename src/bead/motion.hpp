// Bead mechanics: the bead follows its target by at most half a pixel per axis per step, and
// can be put back in the centre of the screen.
#pragma once

#include "model/state.hpp"
#include "platform/services.hpp"

namespace lighttrap {

/// Limits `value` to [lower, upper] in place; a value equal to a bound stays, and should the
/// bounds cross, the lower one (tested last) wins. The model's operation takes the upper bound
/// first, the other way round from std::clamp: read the call as clamp(step, 0.5, -0.5).
void clamp(Real& value, Real upper, Real lower);
/// Subtracts the applied force from the target, steps the bead toward it and redraws it.
void moveBead(SimulationState& state, Services& io);
/// Puts bead and target at the screen centre, as start-up and zeroBead both begin.
void centreBead(SimulationState& state);
/// Puts bead and target at the screen centre, recounts which photons are inside, and shows the
/// short menu. Force, photons, menuShown and the counters stay as they are.
void zeroBead(SimulationState& state, Services& io);

}  // namespace lighttrap
