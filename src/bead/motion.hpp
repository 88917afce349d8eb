// Bead mechanics: the bead follows its target by at most half a pixel per axis per step, and
// can be put back in the centre of the screen.
#pragma once

#include "model/state.hpp"
#include "platform/services.hpp"

namespace lighttrap {

/// Limits `value` to [lower, upper] in place, the bounds in std::clamp's order; a value equal to
/// a bound stays, and should the bounds cross, the lower one wins.
void clamp(Real& value, Real lower, Real upper);
/// Subtracts the applied force from the target, steps the bead toward it and redraws it.
void moveBead(SimulationState& state, Services& io);
/// Puts bead and target at the screen centre, as start-up and zeroBead both begin.
void centreBead(SimulationState& state);
/// Puts bead and target at the screen centre, recounts which photons are inside, and shows the
/// short menu. Force, photons, menuShown and the counters stay as they are.
void zeroBead(SimulationState& state, Services& io);

}  // namespace lighttrap
